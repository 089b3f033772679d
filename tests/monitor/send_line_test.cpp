// The send line end to end: the whole program started in a scratch folder
// with a pty device as COM1 and an application on COM10; text typed into the
// send box and a send button clicked, and what reaches each port and the
// display.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "app/program.h"
#include "monitor/monitor_window.h"
#include "pty_fixture.h"
#include "util/widgets/look.h"

using namespace msm;

namespace {

// The program as started by a user in a folder of their own, first start.
class SendLine : public ::testing::Test {
 protected:
  void SetUp() override {
    Program::Options options;
    options.folder = folder.path();
    program = std::make_unique<Program>(options);
    program->start();
    monitor = program->monitorWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor));
    ASSERT_TRUE(QTest::qWaitFor([this] { return engine().status(0).caption == "PORT OPEN"; }, 2000));
  }
  void TearDown() override {
    app.reset();
    program.reset();
  }

  Engine& engine() { return program->engine(); }
  QLineEdit* sendBox() const { return monitor->findChild<QLineEdit*>("TXT_SEND"); }
  QPushButton* sendButton(int i) const {
    return monitor->findChild<QPushButton*>(QString("SEND(%1)").arg(i));
  }
  const TrafficDisplay& display() const { return *monitor->display; }

  void connectApp() {
    app = std::make_unique<msmtest::PtyApp>(folder.file("COM10"));
    ASSERT_TRUE(app->isOpen());
    ASSERT_TRUE(QTest::qWaitFor([this] { return engine().status(1).caption == "PORT OPEN"; }, 2000));
  }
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
  bool shows(const std::string& text) {
    return QTest::qWaitFor([&] { return display().text() == text; }, 2000);
  }
  // The colour of the last run shown.
  QColor lastColour() const { return display().runs().empty() ? QColor() : display().runs().back().colour; }

  msmtest::ScratchFolder folder;
  msmtest::PtyDevice device{folder.path(), 1};
  std::unique_ptr<Program> program;
  MonitorWindow* monitor = nullptr;
  std::unique_ptr<msmtest::PtyApp> app;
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
    ASSERT_TRUE(shows("")) << row.name;
    typeAndSend(row.typed, row.button);
    const std::string arrived =
        row.button == 1 ? device.read(row.arrives.size()) : app->read(row.arrives.size());
    EXPECT_EQ(arrived, row.arrives) << row.name;
    EXPECT_TRUE(shows(row.shown)) << row.name << ": " << display().text();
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
  ASSERT_TRUE(QTest::qWaitFor([this] { return engine().blocked(1); }, 2000));
  engine().clearDisplay();

  typeAndSend("HELLO", 0);
  EXPECT_FALSE(monitor->pressSend(0));
  // Sent after it, to the device: it shows alone, so nothing went before it.
  typeAndSend("AT^13^", 1);
  EXPECT_EQ(device.read(3), "AT\r");
  EXPECT_TRUE(shows("AT[13]")) << display().text();

  // The device port fails to open (no COM7 here): its status turns red too,
  // and the application, back again, is still reached.
  connectApp();
  QLineEdit* portNumber = monitor->findChild<QLineEdit*>("INP_COMM");
  portNumber->selectAll();
  QTest::keyClicks(portNumber, "7");
  ASSERT_TRUE(QTest::qWaitFor([this] { return engine().blocked(0); }, 2000));
  engine().clearDisplay();
  ASSERT_TRUE(shows(""));
  typeAndSend("ATI^13^", 1);
  EXPECT_FALSE(monitor->pressSend(1));
  typeAndSend("RING", 0);
  EXPECT_EQ(app->read(4), "RING");
  EXPECT_TRUE(shows("RING")) << display().text();
}

TEST_F(SendLine, AnEmptyBoxSendsNothing) {
  connectApp();
  engine().clearDisplay();
  sendBox()->clear();
  for (int button : {0, 1}) {
    QTest::mouseClick(sendButton(button), Qt::LeftButton);
    EXPECT_FALSE(monitor->pressSend(button)) << button;
  }
  typeAndSend("X", 1);
  EXPECT_EQ(device.read(1), "X");
  EXPECT_TRUE(shows("X")) << display().text();
}
