// Macros in the whole program: the macro window opened from the monitor
// window, its send-to options captioned like the send buttons, macros sent
// through the send line to a pty device and a pty application, and the
// bridge running on while the window waits for an answer.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "macros/macro_window.h"
#include "support/program_fixture.h"

using namespace msmtest;

namespace {

const std::string kTwoMacros = "AT^13^\r\n[[*hello*]]ATI^13^\r\n";

class Macros : public ProgramFixture {
 protected:
  // The macro windows in existence, found as a user finds them: windows of
  // their own named F_MACRO (one closed but not yet gone counts too).
  static QList<QWidget*> macroWindows() {
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "F_MACRO") found << w;
    return found;
  }
  QWidget* macroWindow() {
    const QList<QWidget*> windows = macroWindows();
    EXPECT_EQ(windows.size(), 1);
    return windows.isEmpty() ? nullptr : windows.first();
  }
  template <class W>
  W* onMacros(const char* name) {
    return control<W>(macroWindow(), name);
  }
  QListWidget* list() { return onMacros<QListWidget>("LST_MACRO"); }
  QRadioButton* sendTo(int i) { return onMacros<QRadioButton>(i == 0 ? "SW_SENDTO(0)" : "SW_SENDTO(1)"); }
  QPushButton* sendButton(int i) { return onMonitor<QPushButton>(i == 0 ? "SEND(0)" : "SEND(1)"); }
  QLineEdit* sendBox() { return onMonitor<QLineEdit>("TXT_SEND"); }

  // A real click on the monitor's macro button.
  void openFromMonitor() {
    QTest::mouseClick(onMonitor<QPushButton>("B_MACRO"), Qt::LeftButton);
    QWidget* window = macroWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }
  void closeMacroWindow() {
    QPointer<QWidget> window = macroWindow();
    ASSERT_TRUE(window->close());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 2000));
  }

  QStringList shownMacros() {
    QStringList texts;
    for (int row = 0; row < list()->count(); ++row) texts << list()->item(row)->text();
    return texts;
  }
  void doubleClickMacro(int row) {
    const QPoint at = list()->visualItemRect(list()->item(row)).center();
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
  }

  // A click as the window system delivers it, so that it meets a modal
  // box the way the user's would.
  static void clickThroughWindow(QWidget* w) {
    QWidget* window = w->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, w->mapTo(window, w->rect().center()));
  }

  // The question or input box the macro window shows now.
  QDialog* shownBox() {
    QDialog* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          for (QDialog* d : macroWindow()->findChildren<QDialog*>())
            if (d->isVisible()) found = d;
          return found != nullptr;
        },
        2000);
    return found;
  }
  int boxesShown() {
    int n = 0;
    for (QDialog* d : macroWindow()->findChildren<QDialog*>()) n += d->isVisible();
    return n;
  }
  // Declines a box: Cancel, No, or OK for a message.
  static bool decline(QDialog* box) {
    QPointer<QDialog> alive(box);
    if (auto* message = qobject_cast<QMessageBox*>(box)) {
      QAbstractButton* no = message->button(QMessageBox::No);
      (no ? no : message->button(QMessageBox::Ok))->click();
    } else {
      box->reject();
    }
    return QTest::qWaitFor([&] { return alive.isNull(); }, 2000);
  }

  void typePortNumber(const QString& text) {
    auto* box = onMonitor<QLineEdit>("INP_COMM");
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
  }
  void startCapture(const QString& name) {
    auto* box = onMonitor<QLineEdit>("CAPTURE");
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, name);
    QTest::mouseClick(onMonitor<QPushButton>("BOUT_CAPTURE"), Qt::LeftButton);
    ASSERT_TRUE(engine().captureOn());
  }
  bool captureHolds(const std::string& path, const std::string& text) {
    return QTest::qWaitFor([&] { return readFile(path).find(text) != std::string::npos; }, 4000);
  }
};

// ---- the window and the monitor ----

TEST_F(Macros, CreatedHiddenAtStartWithTheListAndTheSendButtonsCaptions) {
  writeFile(folder.file("DEFAULT.MAC"), kTwoMacros);
  start();
  QWidget* window = macroWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(shownMacros(), QStringList({"AT^13^", "[[*hello*]]ATI^13^"}));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(sendTo(i)->text(), sendButton(i)->text()) << i;
  EXPECT_EQ(sendTo(0)->text(), "Send to Application COM10");
  EXPECT_EQ(sendTo(1)->text(), "Send to Device COM1");
  EXPECT_TRUE(sendTo(1)->isChecked());
}

TEST_F(Macros, TheMacroButtonShowsTheWindowAndBothWindowsStayUsable) {
  start();
  openFromMonitor();
  QWidget* window = macroWindow();
  EXPECT_TRUE(window->isVisible());
  // A window of its own: what is modal to it leaves the monitor alone.
  EXPECT_EQ(window->parentWidget(), nullptr);
  EXPECT_FALSE(window->isModal());

  // The monitor still sends while the macro window is open and active.
  sendBox()->setText("AT^13^");
  clickThroughWindow(sendButton(1));
  EXPECT_EQ(device.read(3), "AT\r");

  // A second click shows the same window again, raised and active.
  mon->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(mon));
  QTest::mouseClick(onMonitor<QPushButton>("B_MACRO"), Qt::LeftButton);
  EXPECT_EQ(macroWindow(), window);
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}

TEST_F(Macros, ADoubleClickedMacroReachesTheChosenSideAndTheSendBoxKeepsItsText) {
  writeFile(folder.file("DEFAULT.MAC"), kTwoMacros);
  start();
  connectApp();
  QTest::keyClicks(sendBox(), "half typed");
  openFromMonitor();
  ASSERT_EQ(list()->count(), 2);

  struct Row {
    const char* name;
    int option;
    int macro;
    bool toDevice;
    std::string arrives;
  };
  // Each side's rows follow one another on the same pty, so a byte too
  // many from one row would spoil the next row's reading.
  const Row rows[] = {
      {"device, a comment and an escape", 1, 1, true, "ATI\r"},
      {"device, an escape", 1, 0, true, "AT\r"},
      {"application, a comment and an escape", 0, 1, false, "ATI\r"},
      {"application, an escape", 0, 0, false, "AT\r"},
      {"device again after the application", 1, 1, true, "ATI\r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QTest::mouseClick(sendTo(row.option), Qt::LeftButton);
    ASSERT_TRUE(sendTo(row.option)->isChecked());
    doubleClickMacro(row.macro);
    EXPECT_EQ(row.toDevice ? device.read(row.arrives.size()) : app->read(row.arrives.size()), row.arrives);
    EXPECT_EQ(sendBox()->text(), "half typed");
  }
  // Nothing else went either way: the next bytes each side gets are these.
  sendBox()->setText("!");
  QTest::mouseClick(sendButton(0), Qt::LeftButton);
  QTest::mouseClick(sendButton(1), Qt::LeftButton);
  EXPECT_EQ(app->read(1), "!");
  EXPECT_EQ(device.read(1), "!");
}

// A macro far longer than a line edit can hold (32767 characters) goes out
// whole, expanded to its last escape, and the send box is never touched.
TEST_F(Macros, AMacroOfAHundredThousandCharactersGoesOutWhole) {
  const std::string tail = "[[* the end *]]^13^";
  std::string body;
  for (size_t i = 0; body.size() + tail.size() < 100000; ++i) body += char('A' + i % 26);
  const std::string macro = body + tail;
  ASSERT_EQ(macro.size(), 100000u);
  writeFile(folder.file("DEFAULT.MAC"), macro + "\r\n");
  start();
  connectApp();
  QTest::keyClicks(sendBox(), "half typed");
  openFromMonitor();
  ASSERT_EQ(list()->item(0)->text().size(), 100000);
  QSignalSpy edits(sendBox(), &QLineEdit::textChanged);

  for (const int option : {1, 0}) {
    SCOPED_TRACE(option == 1 ? "to the device" : "to the application");
    QTest::mouseClick(sendTo(option), Qt::LeftButton);
    ASSERT_TRUE(sendTo(option)->isChecked());
    doubleClickMacro(0);
    const std::string arrived =
        option == 1 ? device.read(body.size() + 1, 10000) : app->read(body.size() + 1, 10000);
    const std::string expected = body + "\r";
    size_t same = 0;
    while (same < arrived.size() && same < expected.size() && arrived[same] == expected[same]) ++same;
    EXPECT_EQ(same, expected.size()) << arrived.size() << " bytes arrived";
    EXPECT_EQ(arrived.size(), expected.size());
  }
  EXPECT_EQ(sendBox()->text(), "half typed");
  EXPECT_EQ(edits.count(), 0);
}

TEST_F(Macros, TheOptionsCaptionsFollowTheSendButtons) {
  start();
  openFromMonitor();
  struct Row {
    const char* name;
    std::function<void()> change;
    QString application, device;
  };
  const Row rows[] = {
      {"as started", [] {}, "Send to Application COM10", "Send to Device COM1"},
      {"a port number", [&] { typePortNumber("05"); }, "Send to Application COM10", "Send to Device COM5"},
      {"not a number", [&] { typePortNumber("x"); }, "Send to Application COM10", "Send to Device COM5"},
      {"a virtual port named by hand", [&] { mon->answerVirtualName(" com33 "); },
       "Send to Application COM33", "Send to Device COM5"},
      {"a virtual port from the list",
       [&] {
         auto* names = onMonitor<QComboBox>("LST_VSP_NO");
         names->setCurrentIndex(names->findText("COM4"));
         mon->chooseVirtualName();
       },
       "Send to Application COM4", "Send to Device COM5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.change();
    EXPECT_EQ(sendButton(0)->text(), row.application);
    EXPECT_EQ(sendButton(1)->text(), row.device);
    EXPECT_EQ(sendTo(0)->text(), row.application);
    EXPECT_EQ(sendTo(1)->text(), row.device);
  }
}

TEST_F(Macros, ClosedTheWindowIsDiscardedAndCreatedAfreshOnItsNextUse) {
  writeFile(folder.file("DEFAULT.MAC"), kTwoMacros);
  writeFile(folder.file("modem.MAC"), "ATZ^13^\r\n");
  start();
  openFromMonitor();
  // Leave it on another list, on the application, with a macro selected.
  auto* names = onMacros<QComboBox>("INP_FILENAME");
  names->showPopup();
  QAbstractItemView* view = names->view();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 2000));
  const int modem = names->findText("modem");
  ASSERT_GE(modem, 0);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    view->visualRect(view->model()->index(modem, 0)).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, 2000));
  ASSERT_EQ(shownMacros(), QStringList({"ATZ^13^"}));
  QTest::mouseClick(sendTo(0), Qt::LeftButton);
  list()->setCurrentRow(0);
  mon->answerVirtualName("COM33");
  closeMacroWindow();
  EXPECT_TRUE(macroWindows().isEmpty());

  // A caption written while it is gone creates it, hidden, with the list
  // DEFAULT as it now stands and both captions as the buttons read.
  writeFile(folder.file("DEFAULT.MAC"), "AT&V^13^\r\n" + kTwoMacros);
  typePortNumber("7");
  ASSERT_EQ(macroWindows().size(), 1);
  EXPECT_FALSE(macroWindow()->isVisible());
  EXPECT_EQ(sendTo(0)->text(), "Send to Application COM33");
  EXPECT_EQ(sendTo(1)->text(), "Send to Device COM7");

  openFromMonitor();
  EXPECT_EQ(onMacros<QComboBox>("INP_FILENAME")->currentText(), "DEFAULT");
  EXPECT_EQ(shownMacros(), QStringList({"AT&V^13^", "AT^13^", "[[*hello*]]ATI^13^"}));
  EXPECT_TRUE(list()->selectedItems().isEmpty());
  EXPECT_TRUE(sendTo(1)->isChecked());
  EXPECT_FALSE(sendTo(0)->isChecked());

  // Closed again, the macro button alone brings it back.
  closeMacroWindow();
  openFromMonitor();
  EXPECT_EQ(shownMacros(), QStringList({"AT&V^13^", "AT^13^", "[[*hello*]]ATI^13^"}));
  EXPECT_TRUE(sendTo(1)->isChecked());
}

// ---- questions ----

TEST_F(Macros, TheBridgeRunsAndRecordsWhileTheWindowWaitsForAnAnswer) {
  writeFile(folder.file("DEFAULT.MAC"), kTwoMacros);
  start();
  connectApp();
  startCapture("asked");
  const std::string capture = folder.file("asked.LOG");
  openFromMonitor();

  struct Row {
    const char* name;
    const char* button;
    bool withSelection;
    const char* title;
  };
  const Row rows[] = {
      {"adding", "B_ADD", false, "Add Macro"},
      {"editing", "B_EDIT", true, "Edit Macro"},
      {"deleting a macro", "B_DEL", true, "Delete Macro"},
      {"deleting the list", "B_DEL_FILENAME", false, "Confirmation ..."},
      {"nothing selected", "B_SEND", false, "Error ..."},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tag = std::to_string(++n);
    list()->clearSelection();
    if (row.withSelection) list()->setCurrentRow(0);
    QTest::mouseClick(onMacros<QPushButton>(row.button), Qt::LeftButton);
    QDialog* box = shownBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), row.title);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);

    // Both ways through the bridge, into the display and the capture.
    ASSERT_TRUE(device.write("rx" + tag));
    EXPECT_EQ(app->read(3), "rx" + tag);
    ASSERT_TRUE(app->write("tx" + tag));
    EXPECT_EQ(device.read(3), "tx" + tag);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return shown().find("rx" + tag + "tx" + tag) != std::string::npos; }, 2000))
        << shown();
    EXPECT_TRUE(captureHolds(capture, "RX:rx" + tag + "\r\nTX:tx" + tag + "\r\n")) << readFile(capture);

    // The monitor answers clicks; the macro window waits for its answer.
    sendBox()->setText("m" + QString::fromStdString(tag));
    clickThroughWindow(sendButton(1));
    EXPECT_EQ(device.read(2), "m" + tag);
    clickThroughWindow(onMacros<QPushButton>("B_ADD"));
    EXPECT_EQ(boxesShown(), 1);

    ASSERT_TRUE(decline(box));
    EXPECT_EQ(readFile(folder.file("DEFAULT.MAC")), kTwoMacros);
  }
  // Traffic goes on as before once answered.
  ASSERT_TRUE(device.write("end"));
  EXPECT_EQ(app->read(3), "end");
}

}  // namespace
