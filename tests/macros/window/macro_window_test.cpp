// The macro window as the user meets it: its controls, the list loaded on
// creation, sending through the send line, the list's tooltip, resizing and
// closing.
#include <QTextDocument>

#include "macro_window_fixture.h"
#include "util/widgets/look.h"

using namespace msmtest;
using msm::tw;
using Sent = RecordingSendLine::Sent;

namespace {

// Two CRLF-ended lines; the list is expected to show their text verbatim, markers included.
const std::string kTwoMacros = "AT^13^\r\n[[*hello*]]ATI^13^\r\n";

}  // namespace

TEST_F(MacroWindowTest, ControlsAsDesigned) {
  open();
  EXPECT_EQ(window->objectName(), "F_MACRO");
  EXPECT_EQ(window->windowTitle(), "Macro Data Send (Double-click to send a Macro string)");
  // Neither the maximise nor the minimise button may be offered.
  EXPECT_FALSE(window->windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint));
  // The window deletes itself on close, which is what lets the QPointer in the fixture go null.
  EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));

  const QColor purple(0x32, 0x00, 0x30);
  EXPECT_EQ(msm::backColor(window), purple);
  auto* panel = control<QWidget>("Picture1");
  EXPECT_EQ(msm::backColor(panel), purple);

  struct Placed {
    const char* name;
    // Each value is passed through tw before being compared with the widget's geometry.
    int left, top, width, height;  // twips, in the bottom panel
  };
  const Placed placed[] = {
      {"SW_SENDTO(0)", 30, 30, 2415, 330},    {"SW_SENDTO(1)", 2445, 90, 1980, 195},
      {"B_DEL_FILENAME", 4530, 30, 285, 300}, {"INP_FILENAME", 4815, 30, 1200, 315},
      {"B_DEL", 6015, 15, 675, 330},          {"B_ADD", 6705, 15, 675, 330},
      {"B_EDIT", 7395, 15, 675, 330},         {"B_SEND", 8085, 15, 810, 330},
  };
  for (const Placed& p : placed) {
    auto* w = control<QWidget>(p.name);
    ASSERT_NE(w, nullptr);
    // Every control sits directly on the bottom panel, not on the window.
    EXPECT_EQ(w->parentWidget(), panel) << p.name;
    EXPECT_EQ(w->geometry(), QRect(tw(p.left), tw(p.top), tw(p.width), tw(p.height))) << p.name;
  }

  EXPECT_EQ(sendTo(0)->text(), "Send to Application COM10");
  EXPECT_EQ(sendTo(1)->text(), "Send to Device COM1");
  EXPECT_FALSE(sendTo(0)->isChecked());
  // The device side, index 1, is chosen when the window is created.
  EXPECT_TRUE(sendTo(1)->isChecked());
  EXPECT_EQ(sendTo(0)->palette().color(QPalette::WindowText),
            QApplication::palette().color(QPalette::HighlightedText));
  EXPECT_EQ(sendTo(1)->palette().color(QPalette::WindowText), QColor(Qt::white));

  EXPECT_TRUE(nameBox()->isEditable());
  EXPECT_EQ(nameBox()->currentText(), "DEFAULT");
  EXPECT_EQ(nameBox()->toolTip(), "Macros FileName");
  EXPECT_EQ(button("B_DEL_FILENAME")->toolTip(), "Delete Macro Filename");

  // Each picture button shows its picture; the word moves to the name that
  // assistive tools read.
  const std::pair<const char*, const char*> faces[] = {{"B_DEL_FILENAME", "Delete"},
                                                       {"B_DEL", "Del"},
                                                       {"B_ADD", "Add"},
                                                       {"B_EDIT", "Edit"},
                                                       {"B_SEND", "Send"}};
  for (const auto& [name, word] : faces) {
    EXPECT_FALSE(button(name)->icon().isNull()) << name;
    EXPECT_EQ(button(name)->accessibleName(), word) << name;
  }

  // The fresh folder has no DEFAULT.MAC, so the list starts empty with nothing selected.
  EXPECT_EQ(list()->count(), 0);
  EXPECT_EQ(selectedRow(), -1);
}

TEST_F(MacroWindowTest, CreatedWithTheDefaultList) {
  struct Case {
    const char* file;
    std::string bytes;
    QStringList shown;
  };
  const Case cases[] = {
      {"DEFAULT.MAC", kTwoMacros, {"AT^13^", "[[*hello*]]ATI^13^"}},
      {"default.mac", "lower case\r\n", {"lower case"}},
      {"DEFAULT.MAC", "first\r\n\r\nlast", {"first", "", "last"}},
      {"DEFAULT.MAC", "caf\xE9\r\n", {QString::fromUtf8("café")}},
  };
  for (const Case& c : cases) {
    ScratchFolder other;
    // Each case uses its own folder so files from earlier cases cannot be picked up, and it is set
    // before open() because the window takes the folder at construction.
    folder = other.path();
    writeFile(file(c.file), c.bytes);
    open();
    EXPECT_EQ(shownMacros(), c.shown) << c.file;
    EXPECT_EQ(selectedRow(), -1);
    // Deleted so the next case builds a fresh window; the QPointer goes null.
    delete window.data();
  }
}

// Sending hands the macro, as stored, to the send line for the chosen side.
TEST_F(MacroWindowTest, SendingHandsTheMacroToTheChosenSide) {
  // The rows are 0 "AT^13^", 1 the [[*hello*]] macro, 2 an empty entry and 3 café.
  writeFile(file("DEFAULT.MAC"), kTwoMacros + "\r\ncaf\xE9\r\n");
  open();
  struct Case {
    const char* name;
    int option;  // SW_SENDTO index chosen, -1 to keep the one selected at creation
    bool byButton;
    int row;
    Sent expected;
  };
  // The first case must stay first: it relies on the option selected at creation, before any case
  // changes it.
  const Case cases[] = {
      {"double-click, device at creation", -1, false, 1, {1, "[[*hello*]]ATI^13^"}},
      {"double-click, application", 0, false, 0, {0, "AT^13^"}},
      {"Send button, device", 1, true, 1, {1, "[[*hello*]]ATI^13^"}},
      {"Send button, application", 0, true, 0, {0, "AT^13^"}},
      {"empty entry: the send line gets it and sends nothing", 1, false, 2, {1, ""}},
      {"Latin-1 macro", 1, true, 3, {1, QString::fromUtf8("café")}},
  };
  for (const Case& c : cases) {
    if (c.option >= 0)
      QTest::mouseClick(sendTo(c.option), Qt::LeftButton, {}, QPoint(6, sendTo(c.option)->height() / 2));
    // Confirms the click really changed the option before anything is sent.
    ASSERT_TRUE(sendTo(c.option < 0 ? 1 : c.option)->isChecked()) << c.name;
    sendLine.sent.clear();
    if (c.byButton) {
      clickMacro(c.row);
      click("B_SEND");
    } else {
      doubleClickMacro(c.row);
    }
    // Exactly one send per case, with the side index and the text unchanged.
    EXPECT_EQ(sendLine.sent, std::vector<Sent>{c.expected}) << c.name;
  }
}

TEST_F(MacroWindowTest, NothingIsSentWithoutASelection) {
  writeFile(file("DEFAULT.MAC"), kTwoMacros);
  open();
  // A double-click below the last macro selects nothing and sends nothing.
  const QPoint below(10, list()->visualItemRect(list()->item(1)).bottom() + 20);
  // The point must still be inside the viewport, or the double-click would not reach the list at
  // all.
  ASSERT_LT(below.y(), list()->viewport()->height());
  QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, below);
  EXPECT_TRUE(sendLine.sent.empty());
  EXPECT_TRUE(noBoxShown<QMessageBox>());

  click("B_SEND");
  // Unlike a double-click on empty space, the Send button with no selection shows a warning box.
  expectMessage("Error ...", "Select a macro !");
  EXPECT_TRUE(sendLine.sent.empty());
}

TEST_F(MacroWindowTest, OptionCaptionsFollowTheMonitorsSendButtons) {
  open();
  window->setSendToCaption(0, "Send to Application COM33");
  window->setSendToCaption(1, "Send to Device COM4");
  // Indices outside 0 and 1 are ignored and change neither caption.
  window->setSendToCaption(2, "ignored");
  window->setSendToCaption(-1, "ignored");
  EXPECT_EQ(sendTo(0)->text(), "Send to Application COM33");
  EXPECT_EQ(sendTo(1)->text(), "Send to Device COM4");
  // Captions of ports numbered up to 255 fit their boxes whole.
  window->setSendToCaption(0, "Send to Application COM255");
  window->setSendToCaption(1, "Send to Device COM255");
  for (int i = 0; i < 2; ++i)
    EXPECT_LE(sendTo(i)->sizeHint().width(), sendTo(i)->width()) << sendTo(i)->text().toStdString();
}

// A macro too long for the list's width can be read whole by pointing at the
// list once it has been clicked.
TEST_F(MacroWindowTest, TheListsTooltipIsTheSelectedMacro) {
  // 200 extra characters make it far wider than the list.
  const std::string longMacro = "AT+CGDCONT=1,\"IP\",\"" + std::string(200, 'x') + "\"^13^";
  writeFile(file("DEFAULT.MAC"), longMacro + "\r\n<b>not bold</b> & more\r\nshort\r\n");
  open();
  clickMacro(0);
  EXPECT_EQ(list()->toolTip().toStdString(), longMacro);
  clickMacro(2);
  EXPECT_EQ(list()->toolTip(), "short");
  // Shown as typed, never taken for markup.
  clickMacro(1);
  QTextDocument shown;
  shown.setHtml(list()->toolTip());
  EXPECT_EQ(shown.toPlainText(), "<b>not bold</b> & more");
}

TEST_F(MacroWindowTest, ResizingKeepsTheMinimumAndSizesTheList) {
  open();
  // The difference between outer and client sizes, used to turn each asked outer size into a
  // client size for resize().
  const QSize frame = window->frameGeometry().size() - window->size();
  auto outer = [&] { return window->frameGeometry().size(); };
  // Created with a client area of 9045 x 2325.
  EXPECT_EQ(window->size(), QSize(tw(9045), tw(2325)));

  struct Case {
    const char* name;
    QSize asked;       // outer size asked for
    QSize outerTwips;  // outer size it gets
  };
  // The minimum outer size is 8340 x 1845; each side is clamped to it separately, and larger sizes
  // are taken as asked.
  const Case cases[] = {
      {"smaller both ways", QSize(100, 40), QSize(8340, 1845)},
      {"only too narrow", QSize(300, 300), QSize(8340, 4500)},
      {"only too low", QSize(700, 60), QSize(10500, 1845)},
      {"larger", QSize(900, 500), QSize(13500, 7500)},
  };
  for (const Case& c : cases) {
    window->resize(c.asked - frame);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return outer() == QSize(tw(c.outerTwips.width()), tw(c.outerTwips.height())); }, 3000))
        << c.name << ": " << outer().width() << "x" << outer().height();
    // The list sits at 45,45; its width is the outer width less 220 and its height is the outer
    // height less 45 and 700, so 8340 x 1845 gives 8120 x 1100.
    const QSize listTwips(c.outerTwips.width() - 220, c.outerTwips.height() - 45 - 700);
    EXPECT_EQ(list()->geometry(), QRect(tw(45), tw(45), tw(listTwips.width()), tw(listTwips.height())))
        << c.name;
    auto* panel = control<QWidget>("Picture1");
    // The bottom panel spans the full client width and is tw(405) high at the very bottom.
    EXPECT_EQ(panel->geometry(), QRect(0, window->height() - tw(405), window->width(), tw(405))) << c.name;
  }
  // At the smallest size the list is 8120 x 1100.
  window->resize(1, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return outer() == QSize(tw(8340), tw(1845)); }, 3000));
  EXPECT_EQ(list()->size(), QSize(tw(8120), tw(1100)));
}

TEST_F(MacroWindowTest, ClosingDiscardsTheWindowAndANewOneStartsAfresh) {
  writeFile(file("DEFAULT.MAC"), kTwoMacros);
  writeFile(file("Other.MAC"), "other\r\n");
  open();
  // The option, the file name and a caption are all changed before closing, and the new window
  // must show none of these changes.
  QTest::mouseClick(sendTo(0), Qt::LeftButton, {}, QPoint(6, sendTo(0)->height() / 2));
  nameBox()->setEditText("Other");
  window->setSendToCaption(1, "Send to Device COM7");
  window->close();
  // WA_DeleteOnClose destroys the window, which nulls the QPointer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 3000));

  open();
  EXPECT_EQ(nameBox()->currentText(), "DEFAULT");
  EXPECT_EQ(shownMacros(), (QStringList{"AT^13^", "[[*hello*]]ATI^13^"}));
  EXPECT_TRUE(sendTo(1)->isChecked());
  EXPECT_EQ(sendTo(1)->text(), "Send to Device COM1");
}

// Created before it is shown (the monitor writes the captions first), the
// window keeps a failure to read the default list until it is on screen.
TEST_F(MacroWindowTest, AReadFailureOnCreationIsShownOnceTheWindowIs) {
  // Replaces DEFAULT.MAC with a FIFO so that reading the default list fails.
  ASSERT_EQ(mkfifo(file("DEFAULT.MAC").c_str(), 0644), 0);
  // Built directly rather than through open(), so the state before the window is shown can be
  // checked.
  window = new msm::MacroWindow(folder, &sendLine);
  // No box may exist while the window is still hidden.
  EXPECT_TRUE(window->findChildren<QMessageBox*>().isEmpty());
  window->show();
  expectMessage("Macro File", QString::fromStdString("Cannot read " + file("DEFAULT.MAC") +
                                                     ": it is a FIFO, not a regular file"));
  // After the failure the list stays empty.
  EXPECT_EQ(list()->count(), 0);
}
