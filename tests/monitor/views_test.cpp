// The monitor's views driven as a user drives them, with the keyboard and
// the mouse: the whole program in a scratch folder, a pty device as COM1,
// an application on COM10, and the traffic between them searched, shown as
// packets in hex, time-stamped with the time of day; the choices kept in
// the user's settings.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <chrono>

#include "monitor/hex_dump.h"
#include "monitor/hex_view.h"
#include "program_fixture.h"
#include "util/widgets/look.h"

using namespace msmtest;

namespace hexdump = msm::hexdump;

namespace {

class Search : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    // Each test starts from the designed views.
    QSettings("MarloSerialMonitor", "MarloSerialMonitor").clear();
    start();
    mon->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mon));
    connectApp();
  }
  QLineEdit* box() { return onMonitor<QLineEdit>("INP_SEARCH"); }
  QString count() { return onMonitor<QLabel>("AFF_SEARCH_COUNT")->text(); }
  // The marked places of the display, as the widget shows them.
  QStringList marked() {
    QStringList texts;
    for (const auto& s : mon->display->extraSelections()) texts << s.cursor.selectedText();
    return texts;
  }
  // The conversation: both ways through the bridge, shown with the default table.
  void converse(const std::string& request, const std::string& answer) {
    ASSERT_TRUE(app->write(request));
    ASSERT_EQ(device.read(request.size()), request);
    ASSERT_TRUE(device.write(answer));
    ASSERT_EQ(app->read(answer.size()), answer);
  }
  bool showsCount(const QString& text) {
    return QTest::qWaitFor([&] { return count() == text; }, 2000);
  }
};

TEST_F(Search, CtrlFFindsTextAndEnterGoesRoundTheMatches) {
  converse("AT\r", "\r\nOK\r\n");
  converse("ATI\r", "\r\nMODEM OK\r\n");
  ASSERT_TRUE(displayShows("AT[13][13][10]OK[13][10]ATI[13][13][10]MODEM OK[13][10]")) << shown();
  mon->display->setFocus();
  QTest::keyClick(mon->display, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(box()->hasFocus());
  QTest::keyClicks(box(), "ok");
  // The newest match is the current one: the display shows the end.
  EXPECT_EQ(count(), "2 of 2");
  EXPECT_EQ(marked(), (QStringList{"OK", "OK"}));
  QTest::keyClick(box(), Qt::Key_Return);
  EXPECT_EQ(count(), "1 of 2");
  QTest::keyClick(box(), Qt::Key_Return);
  EXPECT_EQ(count(), "2 of 2");
  QTest::keyClick(box(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(count(), "1 of 2");
  QTest::keyClick(box(), Qt::Key_F3);
  EXPECT_EQ(count(), "2 of 2");
  QTest::mouseClick(onMonitor<QToolButton>("B_SEARCH_PREV"), Qt::LeftButton);
  EXPECT_EQ(count(), "1 of 2");
  EXPECT_EQ(mon->display->textCursor().selectedText(), "OK");
  // A capital makes the case count.
  QTest::keyClick(box(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(box(), "Modem");
  EXPECT_EQ(count(), "no match");
  EXPECT_TRUE(marked().isEmpty());
  // Escape leaves the search: nothing marked, the display has the focus.
  QTest::keyClicks(box(), "\b\b\b\b\bMODEM");
  EXPECT_EQ(count(), "1 of 1");
  QTest::keyClick(box(), Qt::Key_Escape);
  EXPECT_EQ(box()->text(), "");
  EXPECT_EQ(count(), "");
  EXPECT_TRUE(marked().isEmpty());
  EXPECT_TRUE(mon->display->hasFocus());
  // The text itself is untouched by the marks.
  EXPECT_EQ(shown(), "AT[13][13][10]OK[13][10]ATI[13][13][10]MODEM OK[13][10]");
}

TEST_F(Search, HexBytesAreFoundAsTheyPassedAndMarkedAsShown) {
  converse("AT\r", "\r\nOK\r\n");
  ASSERT_TRUE(displayShows("AT[13][13][10]OK[13][10]")) << shown();
  QTest::keyClick(mon, Qt::Key_F, Qt::ControlModifier);
  QTest::mouseClick(onMonitor<QCheckBox>("SW_SEARCH_HEX"), Qt::LeftButton);
  box()->setFocus();
  QTest::keyClicks(box(), "0D 0A");
  EXPECT_EQ(count(), "2 of 2");
  EXPECT_EQ(marked(), (QStringList{"[13][10]", "[13][10]"}));
  QTest::keyClicks(box(), "\b\b\b\b\b0d");
  EXPECT_EQ(count(), "3 of 3");  // the request's CR too
  EXPECT_EQ(marked(), (QStringList{"[13]", "[13]", "[13]"}));
  QTest::keyClicks(box(), "0");
  EXPECT_EQ(count(), "not hex");
  EXPECT_FALSE(onMonitor<QLabel>("AFF_SEARCH_COUNT")->toolTip().isEmpty());
  EXPECT_TRUE(marked().isEmpty());
  // The same text without Hex is text.
  QTest::keyClicks(box(), "\b");
  QTest::mouseClick(onMonitor<QCheckBox>("SW_SEARCH_HEX"), Qt::LeftButton);
  EXPECT_EQ(count(), "no match");
}

TEST_F(Search, NewTrafficIsSearchedAndTheCurrentMatchStays) {
  converse("AT\r", "OK\r");
  ASSERT_TRUE(displayShows("AT[13]OK[13]")) << shown();
  QTest::keyClick(mon, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(box(), "OK");
  QTest::keyClick(box(), Qt::Key_Return);
  ASSERT_EQ(count(), "1 of 1");
  converse("AT\r", "OK\r");
  EXPECT_TRUE(showsCount("1 of 2")) << count().toStdString();
  EXPECT_EQ(marked(), (QStringList{"OK", "OK"}));
  // Emptied, the display holds nothing to find.
  QTest::mouseDClick(mon->display->viewport(), Qt::LeftButton);
  EXPECT_TRUE(showsCount("no match")) << count().toStdString();
  converse("AT\r", "OK\r");
  // What came after is found, none current.
  EXPECT_TRUE(showsCount("1 found")) << count().toStdString();
  QTest::keyClick(box(), Qt::Key_Return);
  EXPECT_EQ(count(), "1 of 1");
}

TEST_F(Search, F3WithNothingToLookForGoesToTheSearchBox) {
  mon->display->setFocus();
  QTest::keyClick(mon->display, Qt::Key_F3);
  EXPECT_TRUE(box()->hasFocus());
  EXPECT_EQ(count(), "");
}

// ---- the hex view, the stamps and the gap ----

class Views : public Search {
 protected:
  QCheckBox* hexSwitch() { return onMonitor<QCheckBox>("SW_HEX_VIEW"); }
  msm::HexView* hexView() { return onMonitor<msm::HexView>("ECRHEX"); }
  QCheckBox* timeOfDay() { return onMonitor<QCheckBox>("SW_TIME_OF_DAY"); }
  QLineEdit* gapBox() { return onMonitor<QLineEdit>("INP_PACKET_GAP"); }
  std::vector<std::string> hexLines() {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < hexView()->lineCount(); ++i) out.push_back(hexView()->lineText(i));
    return out;
  }
  bool hexHolds(size_t packets) {
    return QTest::qWaitFor([&] { return hexView()->packetCount() == packets; }, 2000);
  }
  // Each line's text without its time, which the clock decides.
  std::vector<std::string> untimed() {
    std::vector<std::string> out = hexLines();
    for (std::string& l : out)
      if (l.size() > 12 && l[2] == ':' && l[5] == ':') l.replace(0, 12, "T");
    return out;
  }
};

TEST_F(Views, TheHexViewShowsEachPacketAndTheTextViewStaysAsItWas) {
  EXPECT_FALSE(hexSwitch()->isChecked());
  EXPECT_FALSE(hexView()->isVisible());
  converse("AT\r", "\r\nOK\r\n");
  ASSERT_TRUE(displayShows("AT[13][13][10]OK[13][10]")) << shown();
  QTest::mouseClick(hexSwitch(), Qt::LeftButton);
  EXPECT_TRUE(hexView()->isVisible());
  EXPECT_FALSE(mon->display->isVisible());
  ASSERT_TRUE(hexHolds(2));
  EXPECT_EQ(untimed(), (std::vector<std::string>{
                           "T  TX  3 bytes",
                           hexdump::line("AT\r", 0, 4),
                           "T  RX  6 bytes",
                           hexdump::line("\r\nOK\r\n", 0, 4),
                       }));
  // Each block in its direction's colour, as in the text.
  const QColor application = msm::vbColor(0x00FF0000), device = msm::vbColor(0);
  EXPECT_EQ(hexView()->lineColour(0), application);
  EXPECT_EQ(hexView()->lineColour(1), application);
  EXPECT_EQ(hexView()->lineColour(2), device);
  EXPECT_EQ(hexView()->lineColour(3), device);
  QTest::mouseClick(onMonitor<QPushButton>("B_VSP_COLOR(1)"), Qt::LeftButton);
  converse("ATZ\r", "OK\r\n");
  ASSERT_TRUE(hexHolds(4));
  EXPECT_EQ(hexView()->lineColour(4), msm::vbColor(0x000000FF));
  // Search goes to the view shown.
  QTest::keyClick(mon, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(box(), "OK");
  EXPECT_EQ(count(), "2 of 2");
  QTest::mouseClick(onMonitor<QCheckBox>("SW_SEARCH_HEX"), Qt::LeftButton);
  QTest::keyClicks(box(), "\b\b0D");
  EXPECT_EQ(count(), "5 of 5");
  EXPECT_TRUE(marked().isEmpty());  // the text view's marks went with it
  // Back to the text: as it was, searched in its turn.
  QTest::mouseClick(hexSwitch(), Qt::LeftButton);
  EXPECT_TRUE(mon->display->isVisible());
  EXPECT_EQ(shown(), "AT[13][13][10]OK[13][10]ATZ[13]OK[13][10]");
  EXPECT_EQ(count(), "5 of 5");
  EXPECT_EQ(marked(), (QStringList{"[13]", "[13]", "[13]", "[13]", "[13]"}));
  // Clearing the monitor empties both.
  QTest::mouseClick(onMonitor<QPushButton>("FLUSH_ALL"), Qt::LeftButton);
  EXPECT_TRUE(hexHolds(0));
  EXPECT_TRUE(displayShows(""));
}

TEST_F(Views, TheGapDecidesWhereAPacketEnds) {
  QTest::mouseClick(hexSwitch(), Qt::LeftButton);
  // 9600 8N1 by default: 3.5 characters of 10 bits.
  EXPECT_EQ(gapBox()->placeholderText(), "3.65");
  gapBox()->setFocus();
  QTest::keyClicks(gapBox(), "300");
  EXPECT_EQ(engine().packetGap(), std::chrono::milliseconds(300));
  // Three pieces 50 ms apart are one packet; after a silence, another.
  for (const char* piece : {"01", "02", "03"}) {
    ASSERT_TRUE(device.write(piece));
    QTest::qWait(50);
  }
  ASSERT_TRUE(hexHolds(1));
  EXPECT_EQ(untimed()[0], "T  RX  6 bytes");
  ASSERT_TRUE(device.write("04"));
  ASSERT_TRUE(hexHolds(2));
  // Not a gap: refused, the one in force stays.
  QTest::keyClicks(gapBox(), "x");
  EXPECT_EQ(engine().packetGap(), std::chrono::milliseconds(300));
  EXPECT_EQ(msm::backColor(gapBox()), msm::vbColor(msm::colours::lightRed));
  // Emptied: the device's settings decide again.
  gapBox()->clear();
  const double defaultMs = std::chrono::duration<double, std::milli>(engine().packetGap()).count();
  EXPECT_NEAR(defaultMs, 3.5 * 10 / 9.6, 0.001);
}

TEST_F(Views, TimeOfDayStampsEachRecord) {
  QTest::mouseClick(onMonitor<QCheckBox>("SW_TIMESTAMP"), Qt::LeftButton);
  QTest::mouseClick(timeOfDay(), Qt::LeftButton);
  EXPECT_EQ(engine().stampKind(), msm::StampKind::Wall);
  converse("AT\r", "OK\r");
  converse("AT\r", "OK\r");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown().size() == 4 * 14 + 2 * 6 + 2 * 6; }, 2000)) << shown();
  const QRegularExpression stamped(
      R"(^(\[\d\d:\d\d:\d\d\.\d\d\d\]AT\[13\]\[\d\d:\d\d:\d\d\.\d\d\d\]OK\[13\]){2}$)");
  EXPECT_TRUE(stamped.match(QString::fromStdString(shown())).hasMatch()) << shown();
}

TEST_F(Views, TheChoicesAreKeptForTheNextRun) {
  QTest::mouseClick(hexSwitch(), Qt::LeftButton);
  QTest::mouseClick(timeOfDay(), Qt::LeftButton);
  gapBox()->setFocus();
  QTest::keyClicks(gapBox(), "12.5");
  // Nothing of it in the table file.
  const std::string table = readFile(folder.file("VAZEDEV.CFG"));
  start();
  EXPECT_TRUE(hexSwitch()->isChecked());
  EXPECT_TRUE(hexView()->isVisibleTo(mon));
  EXPECT_FALSE(mon->display->isVisibleTo(mon));
  EXPECT_TRUE(timeOfDay()->isChecked());
  EXPECT_EQ(engine().stampKind(), msm::StampKind::Wall);
  EXPECT_EQ(gapBox()->text(), "12.5");
  EXPECT_EQ(engine().packetGap(), std::chrono::microseconds(12500));
  EXPECT_EQ(readFile(folder.file("VAZEDEV.CFG")), table);
  // Back to the designed ones.
  QTest::mouseClick(hexSwitch(), Qt::LeftButton);
  QTest::mouseClick(timeOfDay(), Qt::LeftButton);
  gapBox()->clear();
  start();
  EXPECT_FALSE(hexSwitch()->isChecked());
  EXPECT_EQ(engine().stampKind(), msm::StampKind::Elapsed);
  EXPECT_EQ(gapBox()->text(), "");
}

TEST_F(Views, SettingsThatCannotBeReadCountAsNotSet) {
  {
    QSettings s("MarloSerialMonitor", "MarloSerialMonitor");
    s.setValue("view/shown", 42);
    s.setValue("view/stamps", "sometimes");
    s.setValue("view/packetGapMs", "-3");
  }
  start();
  EXPECT_FALSE(hexSwitch()->isChecked());
  EXPECT_EQ(engine().stampKind(), msm::StampKind::Elapsed);
  EXPECT_EQ(gapBox()->text(), "");
}

}  // namespace
