// The send line end to end: the whole program started in a scratch folder
// with a pty device as COM1 and an application on COM10; text typed into the
// send box and a send button clicked, and what reaches each port and the
// display.
#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "program_fixture.h"
#include "util/widgets/look.h"

using namespace msm;

namespace {

// The program's first start in a folder of its own.
class SendLine : public msmtest::ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mon));
    ASSERT_TRUE(QTest::qWaitFor([this] { return status(0)->text() == "PORT OPEN"; }, 2000));
  }

  QLineEdit* sendBox() { return onMonitor<QLineEdit>("TXT_SEND"); }
  QPushButton* sendButton(int i) { return onMonitor<QPushButton>(QString("SEND(%1)").arg(i).toLatin1()); }
  QLabel* status(int side) { return onMonitor<QLabel>(QString("PORT_MSG(%1)").arg(side).toLatin1()); }
  // Red as the palette shape has it: the side is out of reach.
  bool red(int side) { return backColor(status(side)) == backColor(onMonitor<QFrame>("ROUGE")); }

  void typeAndSend(const QString& typed, int button) {
    sendBox()->clear();
    for (const QChar c : typed) {
      // Keys beyond ASCII type their character as a keyboard layout would.
      if (c.unicode() < 0x80)
        QTest::keyClick(sendBox(), char(c.unicode()));
      else
        QTest::sendKeyEvent(QTest::Click, sendBox(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    QTest::mouseClick(sendButton(button), Qt::LeftButton);
  }
  // The colour of the last run shown.
  QColor lastColour() const {
    const auto& runs = mon->display->runs();
    return runs.empty() ? QColor() : runs.back().colour;
  }
};

const QColor kApplicationColour = vbColor(0x00FF0000);  // the designed blue
const QColor kDeviceColour = vbColor(colours::black);

struct SendRow {
  const char* name;
  QString typed;
  int button;           // 0 "Send to Application", 1 "Send to Device"
  std::string arrives;  // at the port the text goes to
  std::string shown;    // through the first start's table
};

}  // namespace

TEST_F(SendLine, TypedTextGoesOutExpandedAndShowsInItsDirectionsColour) {
  connectApp();
  const SendRow rows[] = {
      {"a modem reset with a comment", "ATZ^13^^10^[[*reset*]]", 1, "ATZ\r\n", "ATZ[13][10]"},
      {"an answer to the application", "OK^0Dh^^1010b^", 0, "OK\r\n", "OK[13][10]"},
      {"a byte above 127 typed", QString::fromLatin1("caf\xE9"), 1, "caf\xE9", "caf\xE9"},
      {"only a vanishing escape goes out as typed", "^300^", 0, "^300^", "^300^"},
      {"a caret made by an escape", "^94^^94^", 1, "^^", "^^"},
  };
  for (const SendRow& row : rows) {
    engine().clearDisplay();
    ASSERT_TRUE(displayShows("")) << row.name;
    typeAndSend(row.typed, row.button);
    const std::string arrived =
        row.button == 1 ? device.read(row.arrives.size()) : app->read(row.arrives.size());
    EXPECT_EQ(arrived, row.arrives) << row.name;
    EXPECT_TRUE(displayShows(row.shown)) << row.name << ": " << shown();
    EXPECT_EQ(lastColour(), row.button == 1 ? kApplicationColour : kDeviceColour) << row.name;
    // The box keeps its text for another go.
    EXPECT_EQ(sendBox()->text(), row.typed) << row.name;
  }
  // The same text again, twice.
  QTest::mouseClick(sendButton(1), Qt::LeftButton);
  QTest::mouseClick(sendButton(1), Qt::LeftButton);
  EXPECT_EQ(device.read(4), "^^^^");
}

TEST_F(SendLine, NothingGoesWhereItCannotArrive) {
  connectApp();
  // The application closes its port: its status turns red.
  app->close();
  ASSERT_TRUE(QTest::qWaitFor([this] { return red(1); }, 2000));
  engine().clearDisplay();

  typeAndSend("HELLO", 0);
  EXPECT_FALSE(mon->pressSend(0));
  // Sent after it, to the device: it shows alone, so nothing went before it.
  typeAndSend("AT^13^", 1);
  EXPECT_EQ(device.read(3), "AT\r");
  EXPECT_TRUE(displayShows("AT[13]")) << shown();

  // The device port fails to open (no COM7 here): its status turns red too,
  // and the application, back again, is still reached.
  connectApp();
  QLineEdit* portNumber = onMonitor<QLineEdit>("INP_COMM");
  portNumber->selectAll();
  QTest::keyClicks(portNumber, "7");
  ASSERT_TRUE(QTest::qWaitFor([this] { return red(0); }, 2000));
  engine().clearDisplay();
  ASSERT_TRUE(displayShows(""));
  typeAndSend("ATI^13^", 1);
  EXPECT_FALSE(mon->pressSend(1));
  typeAndSend("RING", 0);
  EXPECT_EQ(app->read(4), "RING");
  EXPECT_TRUE(displayShows("RING")) << shown();
}

TEST_F(SendLine, AnEmptyBoxSendsNothing) {
  connectApp();
  engine().clearDisplay();
  sendBox()->clear();
  for (int button : {0, 1}) {
    QTest::mouseClick(sendButton(button), Qt::LeftButton);
    EXPECT_FALSE(mon->pressSend(button)) << button;
  }
  typeAndSend("X", 1);
  EXPECT_EQ(device.read(1), "X");
  EXPECT_TRUE(displayShows("X")) << shown();
}
