// Search in the monitor, driven from the keyboard as a user drives it: the
// whole program in a scratch folder, a pty device as COM1, an application
// on COM10, and the traffic between them looked for.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "program_fixture.h"

using namespace msmtest;

namespace {

class Search : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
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

}  // namespace
