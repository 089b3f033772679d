// The monitor window driven as a user drives it: clicks and keys on the real
// widgets, with the whole program started in a scratch folder, a pty "device"
// linked as COM1 and an "application" on ./COM10.
#include "monitor/monitor_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <functional>

#include "../core/open_counter.h"
#include "core/io_loop.h"
#include "support/program_fixture.h"
#include "util/widgets/look.h"

// Catches the addresses the program asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Every address handed to open, in the order it came; a test that clicks once expects exactly
  // one entry here.
  QList<QUrl> opened;
 public slots:
  // Qt calls this by the name "open" given to QDesktopServices::setUrlHandler, so it has to be a
  // slot, which is why the class carries Q_OBJECT and the file includes its moc output at the end.
  void open(const QUrl& url) { opened << url; }
};

// Counts the times a control loses the focus, whatever the reason.
class FocusOutCounter : public QObject {
 public:
  // Counting starts when the counter is built, so focus losses before that moment are not counted.
  explicit FocusOutCounter(QObject* watched) { watched->installEventFilter(this); }
  int count = 0;

 protected:
  // Returning false lets every event go on to the control, so counting never changes how the focus
  // behaves.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::FocusOut) ++count;
    return false;
  }
};

using namespace msmtest;
using msm::tw;

namespace {

// The separator line of a capture file: 48 dashes, so with its "\r\n" a closing line is 50
// characters long.
const std::string kDashes(48, '-');

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

QDateTime at(const char* isoTime) {
  // A fixed day with the given time, so the dates and times written into capture files can be
  // compared exactly.
  return QDateTime(QDate(2024, 3, 5), QTime::fromString(isoTime, "HH:mm:ss"));
}

// Helpers over the program fixture; side 0 is the device port and side 1 the application port, as
// the tests below show by their captions and send buttons.
class Monitor : public ProgramFixture {
 protected:
  // Any side other than 0 picks the application's status label.
  QLabel* status(int side) { return onMonitor<QLabel>(side == 0 ? "PORT_MSG(0)" : "PORT_MSG(1)"); }
  QLineEdit* captureName() { return onMonitor<QLineEdit>("CAPTURE"); }
  QPushButton* captureButton() { return onMonitor<QPushButton>("BOUT_CAPTURE"); }
  QLabel* pauseSwitch(int side) { return onMonitor<QLabel>(side == 0 ? "PIC_PAUSE(0)" : "PIC_PAUSE(1)"); }
  QLineEdit* portNumber() { return onMonitor<QLineEdit>("INP_COMM"); }

  // Types a new capture name the way a user does: select all, then type.
  void typeCaptureName(const QString& name) {
    // Clearing and then typing key by key sends the name through the box's own key handling, so
    // its filters run as they would for a user, unlike setText.
    captureName()->selectAll();
    QTest::keyClick(captureName(), Qt::Key_Backspace);
    QTest::keyClicks(captureName(), name);
  }
  void fixClock(const QDateTime& now) {
    // The clock lambda reads clock_ on every call, so a later fixClock moves the time the engine
    // sees.
    clock_ = now;
    engine().setClock([this] { return clock_; });
  }
  // Bytes the device sent that wait in the device port (a paused side).
  size_t deviceWaiting() {
    size_t n = 0;
    // The count is read inside the I/O loop, where the device port is handled, and comes back
    // through n once the call has run.
    msm::IoLoop::instance().call([&] { n = engine().device().waiting(); });
    return n;
  }
  void activate(QWidget* window) {
    window->activateWindow();
    // An ASSERT in a void helper only returns from this helper, not from the calling test.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }

  QDateTime clock_;
};

// ---- the window ----

TEST_F(Monitor, LoadFillsTheSettingListsAndNamesBothSides) {
  // The default lists, settings and captions right after start, before any user action.
  start();
  const std::vector<std::pair<const char*, QStringList>> lists = {
      {"AFF_BAUDS", {"110", "300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}},
      {"AFF_PARITY", {"N", "E", "M", "O", "S"}},
      {"AFF_BIT_LENG", {"4", "5", "6", "7", "8"}},
      {"AFF_STOP_BIT", {"1", "1.5", "2"}},
  };
  for (const auto& [name, items] : lists) {
    auto* box = onMonitor<QComboBox>(name);
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
    EXPECT_EQ(shown, items) << name;
  }
  // The defaults shown in the boxes are also the device port's settings text.
  EXPECT_EQ(engine().deviceSettingsText(), "9600,N,8,1");
  EXPECT_EQ(onMonitor<QComboBox>("AFF_STOP_BIT")->currentText(), "1");
  EXPECT_EQ(onMonitor<QComboBox>("LST_VSP_NO")->currentText(), "COM10");
  // With no capture name typed, the capture button's tooltip is just the working folder; once a
  // name is typed it becomes the full .LOG path.
  EXPECT_EQ(captureButton()->toolTip(), QString::fromStdString(folder.path()));
  EXPECT_EQ(onMonitor<QPushButton>("SEND(0)")->text(), "Send to Application COM10");
  EXPECT_EQ(onMonitor<QPushButton>("SEND(1)")->text(), "Send to Device COM1");
  // Every picture that reacts to a click shows the hand held by ICO_URL.
  const QLabel* hand = onMonitor<QLabel>("ICO_URL");
  EXPECT_EQ(hand->cursor().shape(), Qt::PointingHandCursor);
  for (const char* name :
       {"PIC_PAUSE(0)", "PIC_PAUSE(1)", "PIC_PAUSE_ALL", "PIC_TIMESTAMP(0)", "PIC_TIMESTAMP(1)", "Picture1"})
    EXPECT_EQ(onMonitor<QLabel>(name)->cursor().shape(), hand->cursor().shape()) << name;
}

TEST_F(Monitor, ResizingMovesTheRightHandControlsAndKeepsTheMinimum) {
  start();
  // Read before resizing, because the smallest allowed width snaps back to the top window's width.
  const int topWidth = top->width();
  mon->resize(tw(10000), tw(6510));
  // The resize may be applied later, so the test waits for the new width before checking the
  // layout.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mon->width() == tw(10000); }, 1000));
  EXPECT_EQ(onMonitor<QPushButton>("SEND(0)")->x(), tw(6970));
  EXPECT_EQ(onMonitor<QPushButton>("SEND(1)")->x(), tw(6970));
  EXPECT_EQ(onMonitor<QLineEdit>("TXT_SEND")->width(), tw(6080));
  EXPECT_NEAR(onMonitor<QPushButton>("B_MAX_MIN")->x(), tw(9600), 1);
  // Twips do not fall on whole pixels: a pixel either way is the same place.
  const QWidget* frame = onMonitor<QFrame>("FR_MONITOR");
  EXPECT_NEAR(frame->width(), tw(9900), 1);
  // For a window height of 6510, the frame takes 6510 - 1980 - 400 = 4130 of it.
  EXPECT_NEAR(frame->height(), tw(6510 - 1980 - 400), 1);
  EXPECT_NEAR(mon->display->width(), tw(9900 - 100), 1);
  // The display sits 100 narrower and 1050 shorter than its frame.
  EXPECT_NEAR(mon->display->height(), tw(6510 - 1980 - 400 - 1050), 1);
  const QWidget* footer = onMonitor<QFrame>("PIC_FOOTER");
  EXPECT_EQ(footer->width(), mon->width());
  // geometry().bottom() is y + height - 1, so the footer ends on the window's last row.
  EXPECT_EQ(footer->geometry().bottom(), mon->height() - 1);
  // The panel stays where it was designed.
  EXPECT_EQ(status(0)->geometry(), QRect(tw(5955), tw(420), tw(2010), tw(315)));

  // Narrower than the top window and lower than 3570: snapped back.
  mon->resize(40, 40);
  // Waits for the snap back before checking the minimum size.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mon->width() != tw(10000); }, 1000));
  EXPECT_EQ(mon->width(), topWidth);
  EXPECT_EQ(mon->height(), tw(3570));
}

TEST_F(Monitor, TwoClicksOnMaxMinBringTheWindowAndThePictureBack) {
  start();
  auto* button = onMonitor<QPushButton>("B_MAX_MIN");
  const QSize before = mon->size();
  // ICO_MAX and ICO_MIN only hold the two pictures; cacheKey tells which one the button is
  // showing.
  const qint64 maxPicture = onMonitor<QPushButton>("ICO_MAX")->icon().cacheKey();
  const qint64 minPicture = onMonitor<QPushButton>("ICO_MIN")->icon().cacheKey();
  ASSERT_NE(maxPicture, minPicture);
  EXPECT_EQ(button->icon().cacheKey(), maxPicture);
  click(button);
  EXPECT_TRUE(mon->isMaximized());
  EXPECT_EQ(button->icon().cacheKey(), minPicture);
  click(button);
  EXPECT_FALSE(mon->isMaximized());
  EXPECT_EQ(button->icon().cacheKey(), maxPicture);
  // The normal size can come back after the click returns, so it is waited for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return mon->size() == before; }, 1000))
      << mon->width() << "x" << mon->height();
}

TEST_F(Monitor, TheMonitorCannotBeClosedByItself) {
  start();
  // close() returns false when the close is refused, and the window stays visible.
  EXPECT_FALSE(mon->close());
  EXPECT_TRUE(mon->isVisible());
}

TEST_F(Monitor, DisplayLimitKeepsWithinItsBounds) {
  start();
  // The window must be active for setFocus and focus changes to take effect.
  activate(mon);
  auto* limit = onMonitor<QLineEdit>("NB_LIGNE");
  auto* sendBox = onMonitor<QLineEdit>("TXT_SEND");
  struct Case {
    const char* typed;
    const char* whileTyping;
    const char* afterLeaving;
  };
  // Values above 25000 are cut to 25000 while typing; zero, empty, non-numeric and negative text
  // stays while typing and becomes 25000 only when the box is left; "1" and "12abc" are kept.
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
    limit->setFocus();
    limit->selectAll();
    QTest::keyClick(limit, Qt::Key_Backspace);
    QTest::keyClicks(limit, c.typed);
    EXPECT_EQ(limit->text(), c.whileTyping) << c.typed;
    // Moving the focus away is what makes the box apply its fallback.
    sendBox->setFocus();
    EXPECT_EQ(limit->text(), c.afterLeaving) << c.typed;
  }

  // "12abc" limits the display to 12 characters.
  connectApp();
  // With the limit left at 12 by the last case, ten characters fit.
  ASSERT_TRUE(device.write("0123456789"));
  ASSERT_TRUE(displayShows("0123456789"));
  // Five more make fifteen, over twelve, and the display then holds only the new chunk "abcde".
  ASSERT_TRUE(device.write("abcde"));
  EXPECT_TRUE(displayShows("abcde")) << shown();
}

TEST_F(Monitor, ClearMonitorDropsWaitingDataUnlessTheDeviceFailed) {
  start();
  connectApp();
  // Bytes waiting at the paused device port are thrown away with the screen.
  click(pauseSwitch(0));
  ASSERT_TRUE(app->write("AT"));
  ASSERT_TRUE(displayShows("AT"));
  ASSERT_TRUE(device.write("lost"));
  // "lost" has to be waiting in the port before the clear, or the clear would have nothing to
  // drop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return deviceWaiting() == 4; }, 10000));
  click(onMonitor<QPushButton>("FLUSH_ALL"));
  EXPECT_EQ(shown(), "");
  // After the clear and unpausing, the application reads only "kept", which shows "lost" was
  // thrown away rather than delivered.
  click(pauseSwitch(0));
  ASSERT_TRUE(device.write("kept"));
  EXPECT_EQ(app->read(4), "kept");
  EXPECT_TRUE(displayShows("kept")) << shown();

  // With the device port in error the button does nothing at all...
  portNumber()->setText("abc");
  ASSERT_EQ(status(0)->text(), "ERROR");
  click(onMonitor<QPushButton>("FLUSH_ALL"));
  EXPECT_EQ(shown(), "kept");
  // ...while a double-click on the display empties it in every state.
  QTest::mouseDClick(mon->display->viewport(), Qt::LeftButton);
  EXPECT_EQ(shown(), "");
}

TEST_F(Monitor, TheUpdatePictureOpensTheMakersSite) {
  UrlCatcher receiver;
  // The handler is installed before start and removed right after the click, before the local
  // receiver goes out of scope.
  QDesktopServices::setUrlHandler("https", &receiver, "open");
  start();
  click(onMonitor<QLabel>("Picture1"));
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(receiver.opened.size(), 1);
  EXPECT_EQ(receiver.opened[0], QUrl(msm::MonitorWindow::kUpdateUrl));
  // The update link's text is read through its dynamic "Text" property.
  EXPECT_EQ(onMonitor<QWidget>("URLLink1(0)")->property("Text").toString(), "UPDATE ???");
}

// ---- port panel ----

TEST_F(Monitor, TheDevicePortNumberNamesItsSendButton) {
  start();
  auto* sendToDevice = onMonitor<QPushButton>("SEND(1)");
  portNumber()->selectAll();
  QTest::keyClick(portNumber(), Qt::Key_Backspace);
  // "05" names COM5: the leading zero does not reach the caption.
  QTest::keyClicks(portNumber(), "05");
  EXPECT_EQ(sendToDevice->text(), "Send to Device COM5");
  // "05x" is not a number, so the caption keeps the last good name while the status turns to
  // ERROR.
  QTest::keyClicks(portNumber(), "x");
  EXPECT_EQ(sendToDevice->text(), "Send to Device COM5");
  EXPECT_EQ(status(0)->text(), "ERROR");
  // Back on the device's number, the port opens again.
  portNumber()->selectAll();
  // Typing over the selection replaces it; the spaces around 1 are dropped, and COM1 is the linked
  // pty, so the port opens.
  QTest::keyClicks(portNumber(), " 1 ");
  EXPECT_EQ(sendToDevice->text(), "Send to Device COM1");
  EXPECT_EQ(status(0)->text(), "PORT OPEN");
}

// The port number box is saved with the table whenever the user leaves it
// for another control or the other window of the program; a menu or another
// program taking the focus for a moment is not leaving it.
TEST_F(Monitor, LeavingTheDevicePortNumberSavesTheTable) {
  // Each case removes the table and starts a fresh program, so the file can only appear through
  // the way the box was left.
  struct Case {
    const char* name;
    std::function<void()> leave;
    bool saves;
  };
  const Case cases[] = {
      {"for the send line", [this] { onMonitor<QLineEdit>("TXT_SEND")->setFocus(); }, true},
      {"for the top window", [this] { activate(top); }, true},
      {"for a menu",
       [] {
         // The menu deletes itself when closed; popping it up and closing it again takes the focus
         // only for a moment.
         auto* menu = new QMenu;
         menu->setAttribute(Qt::WA_DeleteOnClose);
         menu->addAction("Copy");
         menu->popup(QPoint(0, 0));
         menu->close();
       },
       false},
      {"for another program", [] { QApplication::setActiveWindow(nullptr); }, false},
  };
  for (const Case& c : cases) {
    const std::string table = folder.file("VAZEDEV.CFG");
    QFile::remove(QString::fromStdString(table));
    start();
    activate(mon);
    portNumber()->setFocus();
    ASSERT_TRUE(portNumber()->hasFocus()) << c.name;
    // The box already holds 1, so one more key makes "11", which is the last line the saved table
    // must hold.
    QTest::keyClicks(portNumber(), "1");
    // Built after typing, so it counts only the loss caused by leave.
    FocusOutCounter left(portNumber());
    c.leave();
    // Without this check a case whose leave never moved the focus would seem to prove that nothing
    // was saved.
    ASSERT_GE(left.count, 1) << c.name << ": the box never lost the focus";
    EXPECT_EQ(QFile::exists(QString::fromStdString(table)), c.saves) << c.name;
    if (c.saves) {
      EXPECT_EQ(fileLines(readFile(table)).back(), "11") << c.name;
    }
  }
}

TEST_F(Monitor, ListBoxesRefuseTypedCharactersButNotArrows) {
  start();
  for (const char* name : {"AFF_PARITY", "AFF_BIT_LENG", "AFF_STOP_BIT", "LST_VSP_NO"}) {
    auto* box = onMonitor<QComboBox>(name);
    const QString before = box->currentText();
    // Letters, digits, Backspace, Return and Escape must all leave the chosen entry as it was.
    QTest::keyClicks(box, "E7x");
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Return, Qt::Key_Escape}) QTest::keyClick(box, key);
    EXPECT_EQ(box->currentText(), before) << name << ": " << box->currentText().toStdString();
  }
  EXPECT_EQ(engine().deviceSettingsText(), "9600,N,8,1");
  // No application is connected, so its port stays closed through all of this.
  EXPECT_EQ(status(1)->text(), "PORT CLOSE");
  // An arrow picks the next entry of the list, which goes to the device
  // port. A pty keeps no parity: the box shows the choice, the port what it
  // has, and the tooltip why.
  QTest::keyClick(onMonitor<QComboBox>("AFF_PARITY"), Qt::Key_Down);
  EXPECT_EQ(onMonitor<QComboBox>("AFF_PARITY")->currentText(), "E");
  // The pty keeps no parity, so the port still reports N and the tooltip says why.
  EXPECT_EQ(engine().deviceSettingsText(), "9600,N,8,1");
  EXPECT_EQ(status(0)->text(), "PORT OPEN");
  EXPECT_TRUE(status(0)->toolTip().contains("Not taken: parity Even")) << status(0)->toolTip().toStdString();
  auto* stopBits = onMonitor<QComboBox>("AFF_STOP_BIT");
  // 1.5 stop bits cannot be set, so the port stays open with 1 and the tooltip says so.
  QTest::keyClick(stopBits, Qt::Key_Down);
  EXPECT_EQ(stopBits->currentText(), "1.5");
  EXPECT_EQ(status(0)->text(), "PORT OPEN");
  EXPECT_TRUE(status(0)->toolTip().contains("1.5 stop bits (the system has none)"))
      << status(0)->toolTip().toStdString();
  // The next entry, 2, is one the pty accepts, and the settings text follows.
  QTest::keyClick(stopBits, Qt::Key_Down);
  EXPECT_EQ(engine().deviceSettingsText(), "9600,N,8,2");
  EXPECT_EQ(status(0)->text(), "PORT OPEN");
  EXPECT_TRUE(device.twoStopBits());
}

TEST_F(Monitor, EachKeyTypedIntoTheBaudRateGoesToTheOpenDevice) {
  start();
  // Counts opens of the pty's slave side, to show that changing the rate never reopens the port.
  porttest::OpenCounter opens(device.slavePath());
  auto* baud = onMonitor<QComboBox>("AFF_BAUDS");
  // Selecting first makes the first key replace 9600 instead of adding to it.
  baud->lineEdit()->selectAll();
  std::vector<unsigned> seen;
  for (QChar c : QString("19200")) {
    QTest::keyClicks(baud, QString(c));
    seen.push_back(device.baud());
  }
  // Each partial value goes to the open device at once: 1, 19, 192, 1920, then 19200.
  EXPECT_EQ(seen, (std::vector<unsigned>{1, 19, 192, 1920, 19200}));
  EXPECT_EQ(engine().deviceSettingsText(), "19200,N,8,1");
  EXPECT_EQ(status(0)->text(), "PORT OPEN");
  EXPECT_EQ(opens.opens(), 0);
}

TEST_F(Monitor, AVirtualPortNameTypedByHandIsOpened) {
  start();
  auto* names = onMonitor<QComboBox>("LST_VSP_NO");
  auto* manual = onMonitor<QPushButton>("B_MAN_VIRT_PORT");
  click(manual);
  // The prompt is a child of the monitor and is left open while the bridge is tested under it.
  QPointer<QInputDialog> dialog = mon->findChild<QInputDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Virtual COM PORT manually");
  EXPECT_EQ(dialog->labelText(), "Enter the Virtual COM PORT (Example: COM33)");
  EXPECT_EQ(dialog->textValue(), "");
  // The prompt does not hold the program up: the bridge still runs under it.
  connectApp();
  ASSERT_TRUE(app->write("AT"));
  EXPECT_EQ(device.read(2), "AT");
  // " com33 " is trimmed and uppercased to COM33; the link moves, so COM33 appears and COM10 is
  // gone.
  dialog->setTextValue(" com33 ");
  dialog->accept();
  EXPECT_EQ(names->currentText(), "COM33");
  EXPECT_EQ(onMonitor<QPushButton>("SEND(0)")->text(), "Send to Application COM33");
  EXPECT_TRUE(QFileInfo(QString::fromStdString(folder.file("COM33"))).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder.file("COM10"))));
  // The dialog deletes itself after accept; QPointer turns null once it has.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 1000));

  // Cancel keeps the name and still reopens the port under it.
  app.reset();
  click(manual);
  dialog = mon->findChild<QInputDialog*>();
  ASSERT_NE(dialog, nullptr);
  dialog->reject();
  EXPECT_EQ(names->currentText(), "COM33");
  EXPECT_TRUE(QFileInfo(QString::fromStdString(folder.file("COM33"))).isSymLink());
  // Opening COM33 from outside proves the port was reopened after the cancel.
  msmtest::PtyApp other(folder.file("COM33"));
  EXPECT_TRUE(other.isOpen());
}

TEST_F(Monitor, AColourButtonColoursOnlyLaterApplicationData) {
  start();
  connectApp();
  ASSERT_TRUE(app->write("A"));
  ASSERT_TRUE(displayShows("A"));
  // Only data that arrives after the click takes the new colour.
  click(onMonitor<QPushButton>("B_VSP_COLOR(4)"));
  EXPECT_EQ(msm::backColor(onMonitor<QFrame>("FR_VSP")), msm::vbColor(0x00FF00FF));
  ASSERT_TRUE(app->write("B"));
  ASSERT_TRUE(displayShows("AB"));
  const auto& runs = mon->display->runs();
  // Two runs: "A" keeps the colour it arrived with, and "B" has the new one, given here as an
  // explicit RGB value.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].colour, msm::vbColor(0x00FF0000));
  EXPECT_EQ(runs[1].colour, QColor(255, 0, 255));
}

TEST_F(Monitor, TheSettleSliderSetsThePollInterval) {
  start();
  connectApp();
  // The value is set directly, and the label follows it.
  onMonitor<QScrollBar>("SCROLL_COMM_TIMEOUT")->setValue(250);
  EXPECT_EQ(onMonitor<QLabel>("AFF_SERIAL_TIMEOUT")->text(), "250");
  // The device is looked at every 250 ms: what it sent waits at least that
  // long, until its count has held from one look to the next.
  QElapsedTimer sent;
  sent.start();
  ASSERT_TRUE(device.write("ab"));
  EXPECT_EQ(app->read(2, 3000), "ab");
  // Two bytes written at once still wait at least one poll interval before reaching the
  // application.
  EXPECT_GE(sent.elapsed(), 250);
}

// ---- pauses and time stamps ----

TEST_F(Monitor, PauseSwitchesFollowTheirTransitions) {
  struct Row {
    const char* clicks;  // 0 and 1: a side's switch; A: the pause-all switch
    bool device, application, allPausedLook;
  };
  // Each row is a fresh program: for example "010" pauses the device, then the application, then
  // releases the device, leaving only the application paused but keeping the all-paused look.
  const Row rows[] = {
      {"", false, false, false},    {"0", true, false, false},    {"1", false, true, false},
      {"01", true, true, true},     {"10", true, true, true},     {"A", true, true, true},
      {"AA", false, false, false},  {"A0", false, true, true},    {"A1", true, false, true},
      {"A00", false, false, false}, {"A11", false, false, false}, {"A0A", false, false, false},
      {"010", false, true, true},
  };
  for (const Row& row : rows) {
    start();
    for (const char* c = row.clicks; *c; ++c)
      click(*c == 'A' ? onMonitor<QLabel>("PIC_PAUSE_ALL") : pauseSwitch(*c - '0'));
    const bool paused[2] = {row.device, row.application};
    for (int i = 0; i < 2; ++i) {
      const std::string side = std::to_string(i);
      EXPECT_EQ(onMonitor<QCheckBox>(("PAUSE(" + side + ")").c_str())->isChecked(), paused[i])
          << row.clicks << " side " << i;
      EXPECT_EQ(engine().paused(i), paused[i]) << row.clicks << " side " << i;
      EXPECT_EQ(onMonitor<QLabel>(("PIC_DB9(" + side + ")").c_str())->isVisible(), paused[i])
          << row.clicks << " side " << i;
      // pausePicture gives the picture for each state, compared by cacheKey.
      EXPECT_EQ(pauseSwitch(i)->pixmap().cacheKey(), mon->pausePicture(paused[i]).cacheKey())
          << row.clicks << " side " << i;
    }
    EXPECT_EQ(msm::backColor(onMonitor<QPushButton>("PAUSE_ALL")),
              msm::vbColor(row.allPausedLook ? 0x000000FF : 0x0000FF00))
        << row.clicks;
    const char* backdrop = row.allPausedLook ? "PIC_MAIN(1)" : "PIC_MAIN(0)";
    // The window's background must be the backdrop matching the all-paused look.
    EXPECT_EQ(mon->background().cacheKey(), onMonitor<QLabel>(backdrop)->pixmap().cacheKey()) << row.clicks;
    EXPECT_EQ(onMonitor<QLabel>("PIC_PIPE_END")->isVisible(), !row.allPausedLook) << row.clicks;
    // Whatever the pause state, the monitor frame and footer stay visible.
    EXPECT_TRUE(onMonitor<QFrame>("FR_MONITOR")->isVisible() && onMonitor<QFrame>("PIC_FOOTER")->isVisible())
        << row.clicks;
  }
}

TEST_F(Monitor, APausedDeviceReleasesWhatWaitedAsOneChunk) {
  start();
  connectApp();
  typeCaptureName("paused");
  click(captureButton());
  click(pauseSwitch(0));
  // held is the running total waiting at the device port after each write.
  size_t held = 0;
  for (const char* piece : {"ab", "cd", "ef"}) {
    ASSERT_TRUE(device.write(piece));
    // Each piece reaches the port on its own before the next is written.
    held += 2;
    // Each piece is waited for before the next write, so the three arrive apart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return deviceWaiting() == held; }, 10000)) << piece;
  }
  // Nothing reaches the application within 100 ms while the device side is paused.
  EXPECT_EQ(app->read(6, 100), "");
  EXPECT_EQ(shown(), "");
  click(pauseSwitch(0));
  EXPECT_EQ(app->read(6), "abcdef");
  EXPECT_TRUE(displayShows("abcdef"));
  click(captureButton());
  const std::string log = readFile(folder.file("paused.LOG"));
  // Released together, the three pieces are recorded in the capture file as one RX record.
  EXPECT_NE(log.find(kDashes + "\r\nRX:abcdef\r\n[END CAPTURE]"), std::string::npos) << log;
}

TEST_F(Monitor, APausedApplicationLosesWhatItWrites) {
  start();
  connectApp();
  click(pauseSwitch(1));
  ASSERT_TRUE(app->write("ATZ\r"));
  // While paused, the application's write never reaches the device.
  EXPECT_EQ(device.read(4, 300), "");
  click(pauseSwitch(1));
  // Unpausing does not send the held write either: it was dropped, not queued.
  EXPECT_EQ(device.read(4, 300), "");
  EXPECT_EQ(shown(), "");
  ASSERT_TRUE(app->write("AT\r"));
  EXPECT_EQ(device.read(3), "AT\r");
  // The carriage return appears on the display as its code in brackets.
  EXPECT_TRUE(displayShows("AT[13]"));
}

TEST_F(Monitor, TheTimeStampPictureTurnsTheSwitch) {
  start();
  auto* stampSwitch = onMonitor<QCheckBox>("SW_TIMESTAMP");
  auto* offPicture = onMonitor<QLabel>("PIC_TIMESTAMP(0)");
  auto* onPicture = onMonitor<QLabel>("PIC_TIMESTAMP(1)");
  const QPoint offPlace = offPicture->pos();
  click(offPicture);
  EXPECT_TRUE(stampSwitch->isChecked());
  EXPECT_FALSE(offPicture->isVisible());
  EXPECT_TRUE(onPicture->isVisible());
  // The on picture takes the off picture's place.
  EXPECT_EQ(onPicture->pos(), offPlace);
  // The switch reaches the traffic: the application's first chunk is stamped.
  connectApp();
  ASSERT_TRUE(app->write("A"));
  // The stamp comes before the data, so the test waits until the display ends with 'A'.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown().empty() && shown().back() == 'A'; }, 10000));
  EXPECT_EQ(shown().front(), '[') << shown();
  click(onPicture);
  EXPECT_FALSE(stampSwitch->isChecked());
  EXPECT_TRUE(offPicture->isVisible());
  EXPECT_FALSE(onPicture->isVisible());
}

// ---- capture ----

TEST_F(Monitor, ACaptureOfTwoChunksWritesTheExampleFile) {
  // A file from an older capture that must be replaced, not added to.
  writeFile(folder.file("test.LOG"), "an older capture\r\n");
  start();
  connectApp();
  // The clock is fixed before the capture starts, so the header carries exactly this time.
  fixClock(at("14:02:37"));
  typeCaptureName("test");
  EXPECT_EQ(captureButton()->toolTip(), QString::fromStdString(folder.file("test.LOG")));
  click(captureButton());
  EXPECT_TRUE(engine().captureOn());
  EXPECT_EQ(msm::backColor(captureName()), msm::vbColor(0x0000FF00));
  ASSERT_TRUE(app->write("AT"));
  ASSERT_EQ(device.read(2), "AT");
  ASSERT_TRUE(displayShows("AT"));
  ASSERT_TRUE(device.write("OK"));
  ASSERT_EQ(app->read(2), "OK");
  ASSERT_TRUE(displayShows("ATOK"));
  // Moving the clock before stopping gives the closing line a different time from the header.
  fixClock(at("14:03:10"));
  click(captureButton());
  EXPECT_FALSE(engine().captureOn());
  EXPECT_EQ(msm::backColor(captureName()), msm::vbColor(0x000000FF));
  // Header, dashes, one TX and one RX record, then the end line and dashes; the older text is
  // gone.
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
  // "[PLAIN]" in the name turns off the header and record labels and appends to the file.
  writeFile(folder.file("raw[PLAIN].LOG"), "before|");
  start();
  connectApp();
  fixClock(at("09:00:00"));
  typeCaptureName("raw[PLAIN]");
  click(captureButton());
  ASSERT_TRUE(app->write("AT"));
  ASSERT_TRUE(displayShows("AT"));
  ASSERT_TRUE(device.write("OK"));
  ASSERT_TRUE(displayShows("ATOK"));
  click(captureButton());
  EXPECT_EQ(readFile(folder.file("raw[PLAIN].LOG")),
            "before|ATOK[END CAPTURE] DATE: 05/03/2024  TIME: 09:00:00\r\n" + kDashes + "\r\n");
}

TEST_F(Monitor, ClosingTheProgramEndsTheCaptureWithItsClosingLines) {
  start();
  connectApp();
  fixClock(at("10:00:00"));
  typeCaptureName("shut");
  click(captureButton());
  ASSERT_TRUE(app->write("AT"));
  ASSERT_TRUE(displayShows("AT"));
  fixClock(at("10:00:05"));
  // Closing the top window must end the capture with its closing lines.
  top->close();
  const std::string log = readFile(folder.file("shut.LOG"));
  EXPECT_NE(log.find("TX:AT\r\n[END CAPTURE] DATE: 05/03/2024  TIME: 10:00:05\r\n" + kDashes + "\r\n"),
            std::string::npos)
      << log;
  // 48 dashes plus "\r\n" are the last 50 characters, so nothing is written after the closing
  // lines.
  EXPECT_EQ(log.substr(log.size() - 50), kDashes + "\r\n");
}

TEST_F(Monitor, ARenamedCaptureGoesOnInTheNewFileWithinASecond) {
  start();
  connectApp();
  fixClock(at("11:00:00"));
  typeCaptureName("a");
  click(captureButton());
  ASSERT_TRUE(app->write("one"));
  ASSERT_TRUE(displayShows("one"));
  typeCaptureName("b");
  // The new name is picked up within about a second while the capture keeps running.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString(folder.file("b.LOG"))); }, 1500));
  ASSERT_TRUE(app->write("two"));
  ASSERT_TRUE(displayShows("onetwo"));
  // A blank name leaves the button idle and the capture running.
  typeCaptureName("  ");
  click(captureButton());
  EXPECT_TRUE(engine().captureOn());
  typeCaptureName("b");
  click(captureButton());
  EXPECT_FALSE(engine().captureOn());
  const std::string header =
      "CONFIG: 9600,N,8,1\r\n  DATE: 05/03/2024  TIME: 11:00:00\r\n" + kDashes + "\r\n";
  // a.LOG keeps its header and the first record but gets no end line.
  EXPECT_EQ(readFile(folder.file("a.LOG")), header + "TX:one\r\n");
  // b.LOG gets no new header: the capture goes on in it until the stop.
  EXPECT_EQ(readFile(folder.file("b.LOG")),
            "TX:two\r\n[END CAPTURE] DATE: 05/03/2024  TIME: 11:00:00\r\n" + kDashes + "\r\n");
}

TEST_F(Monitor, APointCannotBeTypedIntoTheCaptureName) {
  start();
  typeCaptureName("log.2024.txt");
  // Each typed point is refused, so only the other characters remain.
  EXPECT_EQ(captureName()->text(), "log2024txt");
}

TEST_F(Monitor, ACaptureWhoseFileCannotBeMadeDoesNotStart) {
  // A folder named x.LOG keeps the capture file from being created.
  ASSERT_TRUE(QDir(QString::fromStdString(folder.path())).mkdir("x.LOG"));
  start();
  typeCaptureName("x");
  click(captureButton());
  EXPECT_FALSE(engine().captureOn());
  EXPECT_EQ(msm::backColor(captureName()), msm::vbColor(0x000000FF));
  // The tooltip tells why, naming the file.
  EXPECT_TRUE(captureName()->toolTip().contains(QString::fromStdString(folder.file("x.LOG"))))
      << captureName()->toolTip().toStdString();
  // The same button with a good name starts, and the tooltip is the usual one again.
  typeCaptureName("y");
  click(captureButton());
  EXPECT_TRUE(engine().captureOn());
  // A good name brings the usual tooltip back.
  EXPECT_TRUE(captureName()->toolTip().startsWith("File name for Capture"));
}

TEST_F(Monitor, ACaptureNameCannotWriteOutsideTheWorkingFolder) {
  ASSERT_TRUE(QDir(QString::fromStdString(folder.path())).mkdir("sub"));
  start();
  for (const char* name : {"sub/x", "../escaped"}) {
    // setText skips the box's key filter, as a paste would.
    captureName()->setText(name);  // as pasted
    click(captureButton());
    EXPECT_FALSE(engine().captureOn()) << name;
    EXPECT_EQ(msm::backColor(captureName()), msm::vbColor(0x000000FF)) << name;
    EXPECT_TRUE(captureName()->toolTip().contains("refused")) << captureName()->toolTip().toStdString();
  }
  // Nothing is written in the subfolder either.
  EXPECT_TRUE(QDir(QString::fromStdString(folder.file("sub"))).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder.path()) + "../escaped.LOG"));
}

}  // namespace

#include "monitor_window_test.moc"
