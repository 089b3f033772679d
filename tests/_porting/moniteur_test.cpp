// The monitor window driven as a user drives it: clicks and keys on the real
// widgets, with the program started in a scratch folder, a pty "device" linked
// as COM1 and an "application" on ./COM10.
#include "monitor/moniteur.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QTest>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "core/globals.h"
#include "util/widgets/look.h"
#include "program_fixture.h"
#include "tables/vazedev.h"

// Catches the addresses the program asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Every URL handed to the desktop, in arrival order; one test expects exactly one entry after a
  // single click.
  QList<QUrl> opened;
 public slots:
  // QDesktopServices calls this slot by the name given to setUrlHandler, so the name must stay
  // "open". The Q_OBJECT macro and the moc include at the end of the file are what make it
  // callable that way.
  void open(const QUrl& url) { opened << url; }
};

using namespace msmtest;
using msm::tw;

namespace {

// The 48-dash separator the capture file writes after its header and after its end marker. With
// the following "\r\n" it comes to 50 characters.
const std::string kDashes(48, '-');

// Clicks at the widget's centre, which is QTest's default position, so any clickable area is hit.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

QDateTime at(const char* isoTime) {
  // Pins the date to 5 March 2024 so logs can be compared whole. For example, at("14:02:37") shows
  // up in the log as "DATE: 05/03/2024  TIME: 14:02:37".
  return QDateTime(QDate(2024, 3, 5), QTime::fromString(isoTime, "HH:mm:ss"));
}

// Adds text entry and a frozen clock to ProgramFixture, whose start(), mon, top, folder, device,
// app and connectApp() the tests use.
class Monitor : public ProgramFixture {
 protected:
  // Types a new capture name the way a user does: select all, then type.
  void typeCaptureName(const QString& name) {
    mon->CAPTURE->selectAll();
    // Backspace over the selection empties the box through a real key event, so the box's edit
    // handling runs just as it would for a user.
    QTest::keyClick(mon->CAPTURE, Qt::Key_Backspace);
    // Each character is a separate key event, so per-key handling such as the point filter or a
    // renamed capture file reacts to every step.
    QTest::keyClicks(mon->CAPTURE, name);
  }
  void fixClock(const QDateTime& now) {
    clock_ = now;
    // The lambda reads clock_ through this on each call. Calling fixClock again only moves clock_,
    // and the program sees the new time on its next read.
    top->globals().clock = [this] { return clock_; };
  }

  QDateTime clock_;
};

// ---- the window ----

TEST_F(Monitor, LoadFillsTheSettingListsAndNamesBothSides) {
  start();
  // Both the entries and their order are checked, since arrow keys step through them in this
  // order.
  const std::vector<std::pair<QComboBox*, QStringList>> lists = {
      {mon->AFF_BAUDS, {"110", "300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}},
      {mon->AFF_PARITY, {"N", "E", "M", "O", "S"}},
      {mon->AFF_BIT_LENG, {"4", "5", "6", "7", "8"}},
      {mon->AFF_STOP_BIT, {"1", "1.5", "2"}},
  };
  for (const auto& [box, items] : lists) {
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
    EXPECT_EQ(shown, items);
  }
  // The device string is built from the four lists' current entries as baud, parity, bits, stop.
  EXPECT_EQ(mon->deviceSettingsText(), "9600,N,8,1");
  EXPECT_EQ(mon->LST_VSP_NO->currentText(), "COM10");
  // With no capture name typed, the tooltip shows only the working folder. Once a name is typed it
  // shows the full .LOG path, as a later test checks.
  EXPECT_EQ(mon->BOUT_CAPTURE->toolTip(), QString::fromStdString(folder.path()));
  EXPECT_EQ(mon->SEND[0]->text(), "Send to Application COM10");
  EXPECT_EQ(mon->SEND[1]->text(), "Send to Device COM1");
  // Every picture that reacts to a click shows the hand held by ICO_URL.
  for (QWidget* w : {static_cast<QWidget*>(mon->PIC_PAUSE[0]), static_cast<QWidget*>(mon->PIC_PAUSE[1]),
                     static_cast<QWidget*>(mon->PIC_PAUSE_ALL), static_cast<QWidget*>(mon->PIC_TIMESTAMP[0]),
                     static_cast<QWidget*>(mon->PIC_TIMESTAMP[1]), static_cast<QWidget*>(mon->Picture1)})
    EXPECT_EQ(w->cursor().shape(), mon->ICO_URL->cursor().shape());
  EXPECT_EQ(mon->ICO_URL->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(Monitor, ResizingMovesTheRightHandControlsAndKeepsTheMinimum) {
  start();
  // Taken before any resize, because the monitor's minimum width is the top window's width.
  const int topWidth = top->width();
  mon->resize(tw(10000), tw(6510));
  // The window manager applies a resize later, so the checks wait for the width to land.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mon->width() == tw(10000); }, 1000));
  EXPECT_EQ(mon->SEND[0]->x(), tw(6970));
  EXPECT_EQ(mon->SEND[1]->x(), tw(6970));
  EXPECT_EQ(mon->TXT_SEND->width(), tw(6080));
  EXPECT_NEAR(mon->B_MAX_MIN->x(), tw(9600), 1);
  // Twips do not fall on whole pixels: a pixel either way is the same place.
  EXPECT_NEAR(mon->FR_MONITOR->width(), tw(9900), 1);
  // The frame loses 1980 + 400 from the window height: 6510 - 2380 = 4130.
  EXPECT_NEAR(mon->FR_MONITOR->height(), tw(6510 - 1980 - 400), 1);
  EXPECT_NEAR(mon->ECRALL->width(), tw(9900 - 100), 1);
  // The display loses a further 1050 inside the frame: 4130 - 1050 = 3080.
  EXPECT_NEAR(mon->ECRALL->height(), tw(6510 - 1980 - 400 - 1050), 1);
  EXPECT_EQ(mon->PIC_FOOTER->width(), mon->width());
  // A bottom edge of height - 1 means the footer touches the window's lower edge.
  EXPECT_EQ(mon->PIC_FOOTER->geometry().bottom(), mon->height() - 1);
  // The panel stays where it was designed.
  EXPECT_EQ(mon->PORT_MSG[0]->geometry(), QRect(tw(5955), tw(420), tw(2010), tw(315)));

  // Narrower than the top window and lower than 3570: snapped back.
  mon->resize(40, 40);
  // Waits for any change away from the large size, then checks that the size snapped to the
  // minimum and not to 40x40.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mon->width() != tw(10000); }, 1000));
  EXPECT_EQ(mon->width(), topWidth);
  EXPECT_EQ(mon->height(), tw(3570));
}

TEST_F(Monitor, TwoClicksOnMaxMinBringTheWindowAndThePictureBack) {
  start();
  const QSize before = mon->size();
  const qint64 maxPicture = mon->ICO_MAX->icon().cacheKey();
  const qint64 minPicture = mon->ICO_MIN->icon().cacheKey();
  // If both pictures were the same, the later icon checks would pass whatever the button did.
  ASSERT_NE(maxPicture, minPicture);
  EXPECT_EQ(mon->B_MAX_MIN->icon().cacheKey(), maxPicture);
  click(mon->B_MAX_MIN);
  EXPECT_TRUE(mon->isMaximized());
  EXPECT_EQ(mon->B_MAX_MIN->icon().cacheKey(), minPicture);
  click(mon->B_MAX_MIN);
  EXPECT_FALSE(mon->isMaximized());
  EXPECT_EQ(mon->B_MAX_MIN->icon().cacheKey(), maxPicture);
  // Leaving the maximised state is applied asynchronously, so the old size is waited for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return mon->size() == before; }, 1000))
      << mon->width() << "x" << mon->height();
}

TEST_F(Monitor, TheMonitorCannotBeClosedByItself) {
  start();
  // close() returns false when the close event is ignored. The window must also stay shown.
  EXPECT_FALSE(mon->close());
  EXPECT_TRUE(mon->isVisible());
}

TEST_F(Monitor, DisplayLimitKeepsWithinItsBounds) {
  start();
  mon->activateWindow();
  // Focus-out events are only delivered in an active window, so the leave check below would never
  // run without this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(mon));
  struct Case {
    const char* typed;
    const char* whileTyping;
    const char* afterLeaving;
  };
  // The columns give what is typed, what the box holds while it still has focus, and what it holds
  // once focus leaves. Values above 25000 are cut while typing. Zero, empty, non-numeric and
  // negative text become 25000 only on leaving. "12abc" survives both.
  const Case cases[] = {
      {"30000", "25000", "25000"},
      {"25000", "25000", "25000"},
      {"0", "0", "25000"},
      {"", "", "25000"},
      {"abc", "abc", "25000"},
      {"-5", "-5", "25000"},
      {"1", "1", "1"},
      {"12abc", "12abc", "12abc"},
  };
  for (const Case& c : cases) {
    mon->NB_LIGNE->setFocus();
    mon->NB_LIGNE->selectAll();
    QTest::keyClick(mon->NB_LIGNE, Qt::Key_Backspace);
    QTest::keyClicks(mon->NB_LIGNE, c.typed);
    EXPECT_EQ(mon->NB_LIGNE->text(), c.whileTyping) << c.typed;
    // Moving focus away is what triggers the leave correction.
    mon->TXT_SEND->setFocus();
    EXPECT_EQ(mon->NB_LIGNE->text(), c.afterLeaving) << c.typed;
  }

  // "12abc" limits the display to 12 characters.
  connectApp();
  // The last case leaves "12abc" in the box, so the display limit is 12. These 10 characters fit
  // within it.
  ASSERT_TRUE(device.write("0123456789"));
  ASSERT_TRUE(displayShows("0123456789"));
  ASSERT_TRUE(device.write("abcde"));
  // 10 + 5 = 15 characters exceed the limit of 12, so older text must give way. The check expects
  // "abcde" on screen.
  EXPECT_TRUE(displayShows("abcde")) << mon->ECRALL->text();
}

TEST_F(Monitor, ClearMonitorDropsWaitingDataUnlessTheDeviceFailed) {
  start();
  connectApp();
  // Bytes waiting at the paused device port are thrown away with the screen.
  click(mon->PIC_PAUSE[0]);
  ASSERT_TRUE(app->write("AT"));
  ASSERT_TRUE(displayShows("AT"));
  ASSERT_TRUE(device.write("lost"));
  // Waiting for exactly 4 waiting bytes proves "lost" reached the port before the clear. Without
  // it, the drop below would not be tested.
  ASSERT_TRUE(QTest::qWaitFor([&] { return top->comm().InBufferCount() == 4; }, 1000));
  click(mon->FLUSH_ALL);
  EXPECT_EQ(mon->ECRALL->text(), "");
  click(mon->PIC_PAUSE[0]);
  ASSERT_TRUE(device.write("kept"));
  // Reading only "kept" shows that "lost" was never forwarded after the pause ended.
  EXPECT_EQ(app->read(4), "kept");
  EXPECT_TRUE(displayShows("kept")) << mon->ECRALL->text();

  // With the device port in error the button does nothing at all...
  mon->INP_COMM->setText("abc");
  ASSERT_EQ(mon->PORT_MSG[0]->text(), "ERROR");
  click(mon->FLUSH_ALL);
  EXPECT_EQ(mon->ECRALL->text(), "kept");
  // ...while a double-click on the display empties it in every state.
  QTest::mouseDClick(mon->ECRALL->viewport(), Qt::LeftButton);
  EXPECT_EQ(mon->ECRALL->text(), "");
}

TEST_F(Monitor, TheUpdatePictureOpensTheMakersSite) {
  UrlCatcher receiver;
  // Routes https URLs to the catcher instead of a browser. It must be set before the click and
  // removed afterwards so later tests are unaffected.
  QDesktopServices::setUrlHandler("https", &receiver, "open");
  start();
  click(mon->Picture1);
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(receiver.opened.size(), 1);
  EXPECT_EQ(receiver.opened[0], QUrl(Moniteur::UPDATE_URL));
  // The picture's neighbouring link text is checked alongside the URL.
  EXPECT_EQ(mon->URLLink1_0->text(), "UPDATE ???");
}

// ---- port panel ----

TEST_F(Monitor, TheDevicePortNumberNamesItsSendButton) {
  start();
  mon->INP_COMM->selectAll();
  QTest::keyClick(mon->INP_COMM, Qt::Key_Backspace);
  // "05" names COM5, so leading zeros are dropped.
  QTest::keyClicks(mon->INP_COMM, "05");
  EXPECT_EQ(mon->SEND[1]->text(), "Send to Device COM5");
  // "05x" is not a number: the label keeps the last good number while the port reports an error.
  QTest::keyClicks(mon->INP_COMM, "x");
  EXPECT_EQ(mon->SEND[1]->text(), "Send to Device COM5");
  EXPECT_EQ(mon->PORT_MSG[0]->text(), "ERROR");
  // Back on the device's number, the port opens again.
  mon->INP_COMM->selectAll();
  // Typing replaces the selection. The surrounding spaces are ignored, and COM1 is where the
  // device lives, so the port opens.
  QTest::keyClicks(mon->INP_COMM, " 1 ");
  EXPECT_EQ(mon->SEND[1]->text(), "Send to Device COM1");
  EXPECT_EQ(mon->PORT_MSG[0]->text(), "PORT OPEN");
}

TEST_F(Monitor, LeavingTheDevicePortNumberSavesTheTable) {
  start();
  const QString table = QString::fromStdString(folder.file("VAZEDEV.CFG"));
  ASSERT_FALSE(QFile::exists(table));
  mon->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(mon));
  mon->INP_COMM->setFocus();
  // The box already holds 1, so it now reads 11, which is what the saved table must end with.
  QTest::keyClicks(mon->INP_COMM, "1");
  // Turning to another window is not leaving the box.
  top->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(top.get()));
  EXPECT_FALSE(QFile::exists(table));
  mon->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(mon));
  // Reactivating the monitor hands focus back to the box, so the next focus change is a real
  // leave.
  ASSERT_TRUE(mon->INP_COMM->hasFocus());
  mon->TXT_SEND->setFocus();
  ASSERT_TRUE(QFile::exists(table));
  EXPECT_TRUE(QString::fromStdString(readFile(table.toStdString())).endsWith("\r\n11\r\n"));
}

TEST_F(Monitor, ListBoxesRefuseTypedCharactersButNotArrows) {
  start();
  for (QComboBox* box : {mon->AFF_PARITY, mon->AFF_BIT_LENG, mon->AFF_STOP_BIT, mon->LST_VSP_NO}) {
    const QString before = box->currentText();
    // Letters and digits such as E and 7 match list entries. The lists must still ignore them,
    // along with Backspace, Return and Escape.
    QTest::keyClicks(box, "E7x");
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Return, Qt::Key_Escape}) QTest::keyClick(box, key);
    EXPECT_EQ(box->currentText(), before) << box->currentText().toStdString();
  }
  EXPECT_EQ(mon->deviceSettingsText(), "9600,N,8,1");
  // An arrow picks the next entry of the list, which reopens the device port.
  QTest::keyClick(mon->AFF_PARITY, Qt::Key_Down);
  EXPECT_EQ(mon->deviceSettingsText(), "9600,E,8,1");
  EXPECT_EQ(top->comm().Settings(), "9600,E,8,1");
  EXPECT_EQ(mon->PORT_MSG[0]->text(), "PORT OPEN");
}

TEST_F(Monitor, EachKeyTypedIntoTheBaudRateReopensTheDevice) {
  start();
  // Selecting "9600" first makes the first key replace it.
  mon->AFF_BAUDS->lineEdit()->selectAll();
  QStringList seen;
  for (QChar c : QString("19200")) {
    QTest::keyClicks(mon->AFF_BAUDS, QString(c));
    seen << QString::fromStdString(top->comm().Settings());
  }
  // Each keystroke reopens the device with the partial number, from 1 up to 19200.
  EXPECT_EQ(seen, QStringList({"1,N,8,1", "19,N,8,1", "192,N,8,1", "1920,N,8,1", "19200,N,8,1"}));
  EXPECT_EQ(mon->PORT_MSG[0]->text(), "PORT OPEN");
  EXPECT_EQ(device.baud(), 19200u);
}

TEST_F(Monitor, AVirtualPortNameTypedByHandIsOpened) {
  start();
  click(mon->B_MAN_VIRT_PORT);
  // The click returns while the prompt is still up, so the prompt is found as a child instead of
  // blocking the test.
  auto* dialog = mon->findChild<QInputDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Virtual COM PORT manually");
  EXPECT_EQ(dialog->labelText(), "Enter the Virtual COM PORT (Example: COM33)");
  EXPECT_EQ(dialog->textValue(), "");
  // The prompt does not hold the program up: the bridge still runs under it.
  connectApp();
  ASSERT_TRUE(app->write("AT"));
  EXPECT_EQ(device.read(2), "AT");
  // Spaces are trimmed and the name is uppercased to COM33.
  dialog->setTextValue(" com33 ");
  dialog->accept();
  EXPECT_EQ(mon->LST_VSP_NO->currentText(), "COM33");
  EXPECT_EQ(mon->SEND[0]->text(), "Send to Application COM33");
  // The application side moves to a link named COM33, and the old COM10 link is removed.
  EXPECT_TRUE(QFileInfo(QString::fromStdString(folder.file("COM33"))).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder.file("COM10"))));

  // Cancel keeps the name and still reopens the port under it.
  app.reset();
  click(mon->B_MAN_VIRT_PORT);
  dialog = mon->findChild<QInputDialog*>();
  ASSERT_NE(dialog, nullptr);
  dialog->reject();
  EXPECT_EQ(mon->LST_VSP_NO->currentText(), "COM33");
  EXPECT_TRUE(QFileInfo(QString::fromStdString(folder.file("COM33"))).isSymLink());
}

TEST_F(Monitor, AColourButtonColoursOnlyLaterApplicationData) {
  start();
  connectApp();
  ASSERT_TRUE(app->write("A"));
  ASSERT_TRUE(displayShows("A"));
  // The fifth colour button sets the application colour. Text already shown keeps its old colour.
  click(mon->B_VSP_COLOR[4]);
  EXPECT_EQ(msm::backColor(mon->FR_VSP), msm::vbColor(0x00FF00FF));
  ASSERT_TRUE(app->write("B"));
  ASSERT_TRUE(displayShows("AB"));
  const auto& runs = mon->ECRALL->runs();
  // Two runs mean the new colour applies only from "B" onward.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].colour, msm::vbColor(0x00FF0000));
  EXPECT_EQ(runs[1].colour, QColor(255, 0, 255));
}

TEST_F(Monitor, TheSettleSliderSetsThePollInterval) {
  start();
  // The slider value becomes both the shown number and the poll timer interval in milliseconds.
  mon->SCROLL_COMM_TIMEOUT->setValue(250);
  EXPECT_EQ(mon->AFF_SERIAL_TIMEOUT->text(), "250");
  EXPECT_EQ(top->TimerPOL.interval(), 250);
}

// ---- pauses and time stamps ----

TEST_F(Monitor, PauseSwitchesFollowTheirTransitions) {
  struct Row {
    // Each character of clicks is one click, in order.
    const char* clicks;  // 0 and 1: a side's switch; A: the pause-all switch
    bool device, application, allPausedLook;
  };
  // Clicks do not simply toggle. "A00" ends with nothing paused even though the device switch was
  // clicked twice. "010" keeps the all-paused look with only the application paused.
  const Row rows[] = {
      {"", false, false, false},    {"0", true, false, false},    {"1", false, true, false},
      {"01", true, true, true},     {"10", true, true, true},     {"A", true, true, true},
      {"AA", false, false, false},  {"A0", false, true, true},    {"A1", true, false, true},
      {"A00", false, false, false}, {"A11", false, false, false}, {"A0A", false, false, false},
      {"010", false, true, true},
  };
  for (const Row& row : rows) {
    // Each row starts a fresh program so earlier rows leave no state behind.
    start();
    for (const char* c = row.clicks; *c; ++c)
      click(*c == 'A' ? static_cast<QWidget*>(mon->PIC_PAUSE_ALL) : mon->PIC_PAUSE[size_t(*c - '0')]);
    const bool paused[2] = {row.device, row.application};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(mon->PAUSE[i]->isChecked(), paused[i]) << row.clicks << " side " << i;
      // The connector picture is shown only on a paused side.
      EXPECT_EQ(mon->PIC_DB9[i]->isVisible(), paused[i]) << row.clicks << " side " << i;
      EXPECT_EQ(mon->PIC_PAUSE[i]->pixmap().cacheKey(), mon->pausePicture(paused[i]).cacheKey())
          << row.clicks << " side " << i;
    }
    EXPECT_EQ(msm::backColor(mon->PAUSE_ALL), msm::vbColor(row.allPausedLook ? 0x000000FF : 0x0000FF00))
        << row.clicks;
    // The all-paused look swaps the window background to the second main picture.
    EXPECT_EQ(mon->background().cacheKey(), mon->PIC_MAIN[row.allPausedLook ? 1 : 0]->pixmap().cacheKey())
        << row.clicks;
    // The pipe end is hidden exactly when the all-paused look is on.
    EXPECT_EQ(mon->PIC_PIPE_END->isVisible(), !row.allPausedLook) << row.clicks;
    EXPECT_TRUE(mon->FR_MONITOR->isVisible() && mon->PIC_FOOTER->isVisible()) << row.clicks;
  }
}

TEST_F(Monitor, APausedDeviceReleasesWhatWaitedAsOneChunk) {
  start();
  connectApp();
  // A reopening of the device port drops what waits in it; let the reports
  // that follow the application's opening pass first.
  ASSERT_TRUE(device.write("up"));
  // Once this round trip arrives, the application's opening has been handled, so a later reopening
  // cannot drop the test data.
  ASSERT_EQ(app->read(2), "up");
  QTest::qWait(300);
  // Clears the traffic above so the display check starts empty.
  mon->ECRALL->clearAll();
  typeCaptureName("paused");
  click(mon->BOUT_CAPTURE);
  click(mon->PIC_PAUSE[0]);
  for (const char* piece : {"ab", "cd", "ef"}) {
    ASSERT_TRUE(device.write(piece));
    // Short gaps send the pieces as separate writes, so the single log line below shows that they
    // were joined.
    QTest::qWait(20);
  }
  EXPECT_EQ(app->read(6, 200), "");
  // A paused device adds nothing to the display either.
  EXPECT_EQ(mon->ECRALL->text(), "");
  click(mon->PIC_PAUSE[0]);
  EXPECT_EQ(app->read(6), "abcdef");
  EXPECT_TRUE(displayShows("abcdef"));
  click(mon->BOUT_CAPTURE);
  const std::string log = readFile(folder.file("paused.LOG"));
  // One "RX:abcdef" line proves the three pieces were released as one chunk.
  EXPECT_NE(log.find(kDashes + "\r\nRX:abcdef\r\n[END CAPTURE]"), std::string::npos) << log;
}

TEST_F(Monitor, APausedApplicationLosesWhatItWrites) {
  start();
  connectApp();
  click(mon->PIC_PAUSE[1]);
  ASSERT_TRUE(app->write("ATZ\r"));
  // Bytes written while the application side is paused are dropped, not held.
  EXPECT_EQ(device.read(4, 300), "");
  click(mon->PIC_PAUSE[1]);
  // Unpausing does not deliver the dropped "ATZ\r".
  EXPECT_EQ(device.read(4, 300), "");
  EXPECT_EQ(mon->ECRALL->text(), "");
  ASSERT_TRUE(app->write("AT\r"));
  EXPECT_EQ(device.read(3), "AT\r");
  // The carriage return is shown as [13] on the display.
  EXPECT_TRUE(displayShows("AT[13]"));
}

TEST_F(Monitor, TheTimeStampPictureTurnsTheSwitch) {
  start();
  const QPoint offPlace = mon->PIC_TIMESTAMP[0]->pos();
  click(mon->PIC_TIMESTAMP[0]);
  EXPECT_TRUE(mon->SW_TIMESTAMP->isChecked());
  EXPECT_FALSE(mon->PIC_TIMESTAMP[0]->isVisible());
  EXPECT_TRUE(mon->PIC_TIMESTAMP[1]->isVisible());
  // The "on" picture takes the exact place of the "off" picture, so the switch does not jump.
  EXPECT_EQ(mon->PIC_TIMESTAMP[1]->pos(), offPlace);
  click(mon->PIC_TIMESTAMP[1]);
  EXPECT_FALSE(mon->SW_TIMESTAMP->isChecked());
  EXPECT_TRUE(mon->PIC_TIMESTAMP[0]->isVisible());
  EXPECT_FALSE(mon->PIC_TIMESTAMP[1]->isVisible());
}

// ---- capture ----

TEST_F(Monitor, ACaptureOfTwoChunksWritesTheExampleFile) {
  // This older content must vanish: a normal capture replaces its file.
  writeFile(folder.file("test.LOG"), "an older capture\r\n");
  start();
  connectApp();
  fixClock(at("14:02:37"));
  typeCaptureName("test");
  EXPECT_EQ(mon->BOUT_CAPTURE->toolTip(), QString::fromStdString(folder.file("test.LOG")));
  click(mon->BOUT_CAPTURE);
  // Starting a capture sets the shared CAPTURE_ON flag, colours the name box and starts a 1000 ms
  // commit timer.
  EXPECT_TRUE(top->globals().CAPTURE_ON);
  EXPECT_EQ(msm::backColor(mon->CAPTURE), msm::vbColor(0x0000FF00));
  EXPECT_TRUE(mon->TIM_COMMIT->isActive());
  EXPECT_EQ(mon->TIM_COMMIT->interval(), 1000);
  ASSERT_TRUE(app->write("AT"));
  ASSERT_EQ(device.read(2), "AT");
  ASSERT_TRUE(displayShows("AT"));
  ASSERT_TRUE(device.write("OK"));
  ASSERT_EQ(app->read(2), "OK");
  ASSERT_TRUE(displayShows("ATOK"));
  fixClock(at("14:03:10"));
  click(mon->BOUT_CAPTURE);
  EXPECT_FALSE(top->globals().CAPTURE_ON);
  EXPECT_EQ(msm::backColor(mon->CAPTURE), msm::vbColor(0x000000FF));
  EXPECT_FALSE(mon->TIM_COMMIT->isActive());
  // The header holds the settings and start time, followed by one TX line per application write
  // and one RX line per device write. The end marker carries the stop time.
  EXPECT_EQ(readFile(folder.file("test.LOG")),
            "CONFIG: 9600,N,8,1\r\n"
            "  DATE: 05/03/2024  TIME: 14:02:37\r\n" +
                kDashes +
                "\r\n"
                "TX:AT\r\n"
                "RX:OK\r\n"
                "[END CAPTURE] DATE: 05/03/2024  TIME: 14:03:10\r\n" +
                kDashes + "\r\n");
}

TEST_F(Monitor, APlainCaptureRunsTheRecordsTogetherAndContinuesItsFile) {
  // Unlike a normal capture, a name containing [PLAIN] keeps this content and appends to it.
  writeFile(folder.file("raw[PLAIN].LOG"), "before|");
  start();
  connectApp();
  fixClock(at("09:00:00"));
  typeCaptureName("raw[PLAIN]");
  click(mon->BOUT_CAPTURE);
  ASSERT_TRUE(app->write("AT"));
  ASSERT_TRUE(displayShows("AT"));
  ASSERT_TRUE(device.write("OK"));
  ASSERT_TRUE(displayShows("ATOK"));
  click(mon->BOUT_CAPTURE);
  // Plain mode writes the raw bytes with no header and no TX/RX labels, but it still writes the
  // end marker.
  EXPECT_EQ(readFile(folder.file("raw[PLAIN].LOG")),
            "before|ATOK[END CAPTURE] DATE: 05/03/2024  TIME: 09:00:00\r\n" + kDashes + "\r\n");
}

TEST_F(Monitor, ClosingTheProgramEndsTheCaptureWithItsClosingLines) {
  start();
  connectApp();
  fixClock(at("10:00:00"));
  typeCaptureName("shut");
  click(mon->BOUT_CAPTURE);
  ASSERT_TRUE(app->write("AT"));
  ASSERT_TRUE(displayShows("AT"));
  fixClock(at("10:00:05"));
  // Closing the top window must finish the capture, using the clock's time at closing.
  top->close();
  const std::string log = readFile(folder.file("shut.LOG"));
  EXPECT_NE(log.find("TX:AT\r\n[END CAPTURE] DATE: 05/03/2024  TIME: 10:00:05\r\n" + kDashes + "\r\n"),
            std::string::npos)
      << log;
  // 48 dashes plus "\r\n" make exactly 50 characters, so nothing follows the closing separator.
  EXPECT_EQ(log.substr(log.size() - 50), kDashes + "\r\n");
}

TEST_F(Monitor, ARenamedCaptureGoesOnInTheNewFileWithinASecond) {
  start();
  connectApp();
  fixClock(at("11:00:00"));
  typeCaptureName("a");
  click(mon->BOUT_CAPTURE);
  ASSERT_TRUE(app->write("one"));
  ASSERT_TRUE(displayShows("one"));
  typeCaptureName("b");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString(folder.file("b.LOG"))); }, 1500));
  ASSERT_TRUE(app->write("two"));
  ASSERT_TRUE(displayShows("onetwo"));
  // A blank name leaves the button idle and the capture running.
  typeCaptureName("  ");
  // A name that is only spaces makes the button do nothing.
  click(mon->BOUT_CAPTURE);
  EXPECT_TRUE(top->globals().CAPTURE_ON);
  typeCaptureName("b");
  click(mon->BOUT_CAPTURE);
  EXPECT_FALSE(top->globals().CAPTURE_ON);
  const std::string header =
      "CONFIG: 9600,N,8,1\r\n  DATE: 05/03/2024  TIME: 11:00:00\r\n" + kDashes + "\r\n";
  // a.LOG keeps the header and only the data from before the rename.
  EXPECT_EQ(readFile(folder.file("a.LOG")), header + "TX:one\r\n");
  // The clock stays fixed at 11:00:00, so the end marker shows the same time as the start.
  EXPECT_EQ(readFile(folder.file("b.LOG")),
            "TX:two\r\n[END CAPTURE] DATE: 05/03/2024  TIME: 11:00:00\r\n" + kDashes + "\r\n");
}

TEST_F(Monitor, APointCannotBeTypedIntoTheCaptureName) {
  start();
  typeCaptureName("log.2024.txt");
  // Each point is refused as it is typed.
  EXPECT_EQ(mon->CAPTURE->text(), "log2024txt");
}

TEST_F(Monitor, ACaptureWhoseFileCannotBeMadeDoesNotStart) {
  // A folder named x.LOG makes opening the capture file fail with EISDIR.
  ASSERT_TRUE(QDir(QString::fromStdString(folder.path())).mkdir("x.LOG"));
  start();
  typeCaptureName("x");
  click(mon->BOUT_CAPTURE);
  EXPECT_FALSE(top->globals().CAPTURE_ON);
  EXPECT_FALSE(mon->TIM_COMMIT->isActive());
  EXPECT_EQ(msm::backColor(mon->CAPTURE), msm::vbColor(0x000000FF));
  // The tooltip carries the system's message for the failure.
  EXPECT_TRUE(mon->CAPTURE->toolTip().contains(QString::fromLocal8Bit(std::strerror(EISDIR))))
      << mon->CAPTURE->toolTip().toStdString();
  // The same button with a good name starts, and the tooltip is the usual one again.
  typeCaptureName("y");
  click(mon->BOUT_CAPTURE);
  EXPECT_TRUE(top->globals().CAPTURE_ON);
  EXPECT_TRUE(mon->CAPTURE->toolTip().startsWith("File name for Capture"));
}

TEST_F(Monitor, ACaptureNameCannotWriteOutsideTheWorkingFolder) {
  ASSERT_TRUE(QDir(QString::fromStdString(folder.path())).mkdir("sub"));
  start();
  for (const char* name : {"sub/x", "../escaped"}) {
    // setText goes around the per-key filter, as a paste would.
    mon->CAPTURE->setText(name);  // as pasted
    click(mon->BOUT_CAPTURE);
    EXPECT_FALSE(top->globals().CAPTURE_ON) << name;
    EXPECT_EQ(msm::backColor(mon->CAPTURE), msm::vbColor(0x000000FF)) << name;
    // Names with a path separator or ".." are refused before any file is made.
    EXPECT_TRUE(mon->CAPTURE->toolTip().contains("refused")) << mon->CAPTURE->toolTip().toStdString();
  }
  // The sub folder stays empty, so nothing was written into it.
  EXPECT_TRUE(QDir(QString::fromStdString(folder.file("sub"))).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder.path()) + "../escaped.LOG"));
}

}  // namespace

#include "moniteur_test.moc"
