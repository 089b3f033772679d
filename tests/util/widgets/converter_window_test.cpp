// The converter driven as a person drives it: keys typed into its boxes, text
// pasted into them, and a code box wired to it both ways as the table editor
// wires its own.
#include "util/widgets/converter_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <array>
#include <optional>
#include <vector>

#include "util/numbers.h"
#include "util/widgets/look.h"

namespace {

using msm::ConverterWindow;

// A key to send: the Qt key code, the text the event carries, and any modifiers. A QLineEdit
// inserts the text, so a control key such as Return carries its own character code.
struct Key {
  Qt::Key key;
  QString text;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// Return, Backspace and Escape need their own key codes; other characters map through
// QTest::asciiToKey, with the character itself as the text.
Key keyFor(char c) {
  switch (c) {
    case '\r':
      return {Qt::Key_Return, "\r"};
    case '\b':
      return {Qt::Key_Backspace, "\b"};
    case '\x1b':
      return {Qt::Key_Escape, "\x1b"};
    default:
      return {QTest::asciiToKey(c), QString(QChar::fromLatin1(c))};
  }
}

// Each character of text typed as its own key.
std::vector<Key> typing(const char* text) {
  std::vector<Key> keys;
  for (const char* c = text; *c; ++c) keys.push_back(keyFor(*c));
  return keys;
}

// Ctrl+A and Ctrl+V carry "a" and "v" with the Control modifier, as a keyboard sends them; Home
// and Delete carry no text.
const Key kCtrlA{Qt::Key_A, "a", Qt::ControlModifier};
const Key kCtrlV{Qt::Key_V, "v", Qt::ControlModifier};
const Key kHome{Qt::Key_Home, ""};
const Key kDelete{Qt::Key_Delete, ""};

// A one-character string with the given code, used for the character box's expected text; ch(13)
// is a carriage return.
QString ch(int code) { return QString(QChar(char16_t(code))); }

using Texts = std::array<QString, 4>;

// Each test gets a fresh, shown ConverterWindow. Its boxes are found by the names INP_ASCII(0) to
// INP_ASCII(3), which the tooltips in DesignedLook show to be the character, decimal, hex and
// binary boxes.
class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    window = new ConverterWindow;
    window->show();
    // Waiting until the window is exposed means focus and key events reach a widget that is really
    // on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // window is a QPointer, so once a test has deleted the window it is null and this delete does
  // nothing.
  void TearDown() override { delete window; }

  QLineEdit* box(int i) const { return window->findChild<QLineEdit*>(QString("INP_ASCII(%1)").arg(i)); }
  Texts texts() const { return {box(0)->text(), box(1)->text(), box(2)->text(), box(3)->text()}; }
  bool red(int i) const {
    // A box counts as red when its Base colour equals the red of look.h, passed through vbColor.
    return box(i)->palette().color(QPalette::Base) == msm::vbColor(msm::colours::red);
  }
  void press(QWidget* target, const Key& k) {
    // Focus goes to the target first so the key arrives as typing would deliver it; Click sends a
    // press and then a release.
    target->setFocus();
    QTest::sendKeyEvent(QTest::Click, target, k.key, k.text, k.modifiers);
  }
  // Boxes 0..2 red or all normal; the binary box never changes colour.
  void expectRed(bool outOfRange, const char* name) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(red(i), outOfRange) << name << ", box " << i;
    EXPECT_FALSE(red(3)) << name;
    // The binary box must keep the application's default Base colour, not merely avoid red.
    EXPECT_EQ(box(3)->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base)) << name;
  }

  QPointer<ConverterWindow> window;
};

// A row of typed keys: the decimal start, the box typed into, its keys, all four texts afterwards,
// and whether boxes 0 to 2 show red.
struct KeyRow {
  const char* name;
  const char* start;  // put into the decimal box first, as the code box would
  int box;
  std::vector<Key> keys;
  Texts texts;
  bool outOfRange;
};

TEST_F(Converter, TypedKeys) {
  // In "256 in the decimal box", the conversion for "25" fills the character, hex and binary boxes
  // (ch(25), 19, 00011001). The final 6 makes the value out of range, so those boxes keep the 25
  // and turn red.
  const std::vector<KeyRow> rows = {
      {"A in the character box", "", 0, typing("A"), {"A", "65", "41", "01000001"}, false},
      {"Enter in the character box", "", 0, typing("\r"), {ch(13), "13", "0D", "00001101"}, false},
      {"Backspace in the character box", "", 0, typing("\b"), {ch(8), "8", "08", "00001000"}, false},
      {"Escape in the character box", "", 0, typing("\x1b"), {ch(27), "27", "1B", "00011011"}, false},
      {"Ctrl+A in the character box", "", 0, {kCtrlA}, {ch(1), "1", "01", "00000001"}, false},
      {"a Latin-1 letter", "", 0, {{Qt::Key_Eacute, ch(0xE9)}}, {ch(0xE9), "233", "E9", "11101001"}, false},
      {"a character beyond 8 bits is dropped",
       "65",
       0,
       {{Qt::Key_unknown, QString::fromUtf8("\u20ac")}},
       {"A", "65", "41", "01000001"},
       false},
      {"a typed key replaces the character", "65", 0, typing("b"), {"b", "98", "62", "01100010"}, false},
      {"emptying the character box converts nothing",
       "65",
       0,
       {kHome, kDelete},
       {"", "65", "41", "01000001"},
       false},
      {"f in the hex box is F", "", 2, typing("\b\bf"), {ch(15), "15", "F", "00001111"}, false},
      {"the hex box drops what is not a hex digit",
       "",
       2,
       typing("\b\bg a"),
       {ch(10), "10", "A", "00001010"},
       false},
      {"the hex box keeps two digits", "", 2, typing("\b\b1f7"), {ch(31), "31", "1F", "00011111"}, false},
      {"256 in the decimal box", "", 1, typing("256"), {ch(25), "256", "19", "00011001"}, true},
      {"a valid value after 256", "", 1, typing("256\b5"), {ch(255), "255", "FF", "11111111"}, false},
      {"the decimal box drops letters and a fourth digit",
       "",
       1,
       typing("1a2b34"),
       {"{", "123", "7B", "01111011"},
       false},
      {"emptying the decimal box converts as 0",
       "65",
       1,
       typing("\b\b"),
       {ch(0), "", "00", "00000000"},
       false},
      {"eight ones in the binary box",
       "",
       3,
       typing("\b\b\b\b\b\b\b\b11111111"),
       {ch(255), "255", "FF", "11111111"},
       false},
      {"the binary box drops other digits, unpadded",
       "",
       3,
       typing("\b\b\b\b\b\b\b\b1201"),
       {ch(5), "5", "05", "101"},
       false},
      {"emptying the hex box converts as 0", "65", 2, typing("\b\b"), {ch(0), "0", "", "00000000"}, false},
  };
  for (const KeyRow& row : rows) {
    // Every row starts from a fresh window.
    delete window;
    window = new ConverterWindow;
    window->show();
    // setDecimalText fills the decimal box as the code box would; with "65" the other boxes
    // already hold A, 41 and 01000001 before any key is pressed.
    window->setDecimalText(row.start);
    for (const Key& k : row.keys) press(box(row.box), k);
    EXPECT_EQ(texts(), row.texts) << row.name;
    expectRed(row.outOfRange, row.name);
  }
}

// Only the first pasted character is kept: "Hello" gives "H", which is 72. An empty clipboard then
// leaves the box empty and the other boxes as they were.
TEST_F(Converter, CtrlVInTheCharacterBoxTakesTheFirstCharacterPasted) {
  window->setDecimalText("65");
  QGuiApplication::clipboard()->setText("Hello");
  press(box(0), kCtrlV);
  EXPECT_EQ(texts(), (Texts{"H", "72", "48", "01001000"}));

  // Nothing to paste: the box is emptied and converts nothing.
  QGuiApplication::clipboard()->clear();
  press(box(0), kCtrlV);
  EXPECT_EQ(texts(), (Texts{"", "72", "48", "01001000"}));
  expectRed(false, "empty paste");
}

// A pasted row: the box pasted into, the clipboard text, the text expected in that box, the other
// boxes' texts, and whether boxes 0 to 2 show red.
struct PasteRow {
  const char* name;
  int box;
  QString pasted;
  std::optional<QString> kept;  // what the box holds afterwards, when that is certain
  Texts others;                 // the texts of the other boxes (the pasted box's entry unused)
  bool outOfRange;
};

// Pasted text passes no key filter; whatever it is, it is shown as out of
// range or converted, and the program goes on.
TEST_F(Converter, PastedText) {
  // What decimal 65 converts to; for out-of-range rows the other boxes keep exactly these texts.
  const Texts before = {"A", "65", "41", "01000001"};
  const std::vector<PasteRow> rows = {
      {"negative decimal", 1, "-5", "-5", before, true},
      {"decimal past every integer", 1, "123456789012345678901234567890", std::nullopt, before, true},
      {"decimal with a point", 1, "1.5", "1.5", before, true},
      {"decimal with blanks", 1, " 65", " 65", before, true},
      {"letters in the decimal box", 1, "abc", "abc", before, true},
      {"decimal with leading zeros", 1, "0007", "0007", {ch(7), "", "07", "00000111"}, false},
      {"lower-case hex", 2, "ff", "ff", before, true},
      {"negative hex", 2, "-1", "-1", before, true},
      {"letters past F", 2, "GZ", "GZ", before, true},
      {"binary with a 2", 3, "102", "102", before, true},
      {"negative binary", 3, "-1", "-1", before, true},
      {"binary longer than the box is cut", 3, "111111111", "11111111", {ch(255), "255", "FF", ""}, false},
      {"several characters keep the first", 0, "xyz", "x", {"", "120", "78", "01111000"}, false},
      {"a character beyond 8 bits", 0, QString::fromUtf8("\u20ac"), QString::fromUtf8("\u20ac"), before,
       true},
      {"a character beyond 16 bits", 0, QString::fromUtf8("\U0001F600"), std::nullopt, before, true},
  };
  for (const PasteRow& row : rows) {
    // Each row starts again from 65, so before applies to it.
    window->setDecimalText("65");
    QGuiApplication::clipboard()->setText(row.pasted);
    box(row.box)->selectAll();
    // selectAll followed by paste replaces the whole box without going through any key handling.
    box(row.box)->paste();
    // Rows with no kept text, such as a 30-digit decimal or a character beyond 16 bits, do not
    // check the pasted box.
    if (row.kept) {
      EXPECT_EQ(box(row.box)->text(), *row.kept) << row.name;
    }
    for (int i = 0; i < 4; ++i) {
      if (i != row.box) {
        EXPECT_EQ(box(i)->text(), row.others[i]) << row.name << ", box " << i;
      }
    }
    expectRed(row.outOfRange, row.name);
    // A valid value typed afterwards converts as usual.
    box(1)->selectAll();
    press(box(1), keyFor('9'));
    // "9" replaces the decimal box, and code 9 is a tab, hence "\t" in the character box.
    EXPECT_EQ(texts(), (Texts{"\t", "9", "09", "00001001"})) << row.name;
    expectRed(false, row.name);
  }
}

// The table editor's code box as the top window wires it: above 255 it
// becomes "255", below 0 it empties, and every change goes on to the
// decimal box; every conversion writes the decimal box back into it.
class WiredToCodeBox : public Converter {
 protected:
  void SetUp() override {
    Converter::SetUp();
    // The code box keeps its text to 255 or empties it when negative, then passes its text on as
    // the decimal text. The QPointer check stops the lambda from using a window that has already
    // been deleted.
    QObject::connect(&codeBox, &QLineEdit::textChanged, [this] {
      const double value = msm::readNumber(codeBox.text().toStdString());
      if (value > 255)
        codeBox.setText("255");
      else if (value < 0)
        codeBox.clear();
      if (window) window->setDecimalText(codeBox.text());
    });
    // Each conversion writes the decimal text back into the code box.
    // AConversionNeverRunsTwiceForOneKey counts conversionFinished to show that this write-back
    // does not start a second conversion.
    QObject::connect(window, &ConverterWindow::conversionFinished, &codeBox, &QLineEdit::setText);
    // Starts both sides in step: the code box is empty, so the decimal box starts empty too.
    window->setDecimalText(codeBox.text());
  }
  QLineEdit codeBox;
};

// One key in a sequence, with the number of conversionFinished signals it must cause.
struct StepRow {
  const char* name;
  int target;  // 0..3 a box of the converter, 4 the code box
  Key key;
  int conversions;
};

TEST_F(WiredToCodeBox, AConversionNeverRunsTwiceForOneKey) {
  // The steps run in order on one window, so each builds on the one before. 6 and 5 make 65; a
  // third 5 makes 655, which the code box holds to 255, and that still converts only once. A
  // dropped letter changes nothing, so it converts zero times.
  const std::vector<StepRow> steps = {
      {"6 in the code box", 4, keyFor('6'), 1},
      {"5 in the code box", 4, keyFor('5'), 1},
      {"a third digit past 255 in the code box", 4, keyFor('5'), 1},
      {"A in the character box", 0, keyFor('A'), 1},
      {"Backspace in the decimal box", 1, keyFor('\b'), 1},
      {"Backspace again in the decimal box", 1, keyFor('\b'), 1},
      {"2 in the decimal box", 1, keyFor('2'), 1},
      {"5 in the decimal box", 1, keyFor('5'), 1},
      {"a letter in the decimal box is dropped", 1, keyFor('q'), 0},
      {"6 in the decimal box, out of range", 1, keyFor('6'), 1},
      {"Backspace in the hex box", 2, keyFor('\b'), 1},
      {"c in the hex box", 2, keyFor('c'), 1},
      {"Backspace in the binary box", 3, keyFor('\b'), 1},
      {"Enter in the character box", 0, keyFor('\r'), 1},
  };
  QSignalSpy conversions(window, &ConverterWindow::conversionFinished);
  for (const StepRow& step : steps) {
    // The spy records every emission; clearing it first counts only this step's signals.
    conversions.clear();
    press(step.target == 4 ? static_cast<QWidget*>(&codeBox) : box(step.target), step.key);
    EXPECT_EQ(conversions.count(), step.conversions) << step.name;
    // After every key, the code box and the decimal box must hold the same text.
    EXPECT_EQ(codeBox.text(), box(1)->text()) << step.name;
  }
}

TEST_F(WiredToCodeBox, TheBoxesFollowTheCodeBox) {
  // "30" passes through unchanged; the final 0 makes 300, which the code box turns into "255"
  // before the converter sees it.
  for (char c : {'3', '0', '0'}) press(&codeBox, keyFor(c));
  // 300 was held to 255 by the code box before it reached the converter.
  EXPECT_EQ(codeBox.text(), "255");
  EXPECT_EQ(texts(), (Texts{ch(255), "255", "FF", "11111111"}));

  // Text set directly in the code box goes through the lambda, and the decimal box keeps the
  // leading zeros as given.
  codeBox.setText("007");
  EXPECT_EQ(texts(), (Texts{ch(7), "007", "07", "00000111"}));
  codeBox.setText("0000000000065");  // longer than the decimal box takes by typing
  EXPECT_EQ(texts(), (Texts{"A", "0000000000065", "41", "01000001"}));

  // Out of range in the decimal box: the code box holds it to 255 and
  // writes that back, which starts no conversion; the boxes stay red.
  box(1)->clear();
  // The decimal box is cleared first so the three digits make 256, not digits added to the text
  // already there.
  for (char c : {'2', '5', '6'}) press(box(1), keyFor(c));
  EXPECT_EQ(codeBox.text(), "255");
  EXPECT_EQ(box(1)->text(), "255");
  expectRed(true, "256 typed");
}

TEST_F(Converter, DesignedLook) {
  // The object name, title, fixed size of 175×31, stay-on-top flag and missing minimize and
  // maximize buttons are all checked against fixed values.
  EXPECT_EQ(window->objectName(), "F_ASCII_VAL");
  EXPECT_EQ(window->windowTitle(), "Converter");
  EXPECT_FALSE(window->windowIcon().isNull());
  EXPECT_EQ(window->minimumSize(), QSize(175, 31));
  EXPECT_EQ(window->maximumSize(), QSize(175, 31));
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(window->palette().color(QPalette::Window), msm::vbColor(0x00300032));

  struct Place {
    QRect box;
    const char* toolTip;
    const char* caption;
    QPoint label;
  };
  const Place places[4] = {
      {{1, 12, 28, 19}, "ASCII Character", "Char", {2, 0}},
      {{30, 12, 39, 19}, "Decimal Value (0 to 255)", "Dec", {39, 0}},
      {{69, 12, 28, 19}, "Hexadecimal Value (00 to FF)", "Hex", {72, 0}},
      {{97, 12, 76, 19}, "Binary Value (00000000 to 11111111)", "Bin", {126, 0}},
  };
  // Each box's place, tooltip, centring, bold 8.25-point font and starting text "X" are checked,
  // together with its caption label, found by the name Label1(i).
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(box(i)->geometry(), places[i].box) << i;
    EXPECT_EQ(box(i)->toolTip(), places[i].toolTip) << i;
    EXPECT_EQ(box(i)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter) << i;
    EXPECT_TRUE(box(i)->font().bold()) << i;
    EXPECT_DOUBLE_EQ(box(i)->font().pointSizeF(), 8.25) << i;
    EXPECT_EQ(box(i)->text(), "X") << i;
    auto* label = window->findChild<QLabel*>(QString("Label1(%1)").arg(i));
    ASSERT_NE(label, nullptr) << i;
    EXPECT_EQ(label->text(), places[i].caption);
    EXPECT_EQ(label->pos(), places[i].label) << i;
    EXPECT_TRUE(label->font().bold()) << i;
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white)) << i;
  }
}

TEST_F(Converter, ShowsAtItsPlaceOnTopAndIsDiscardedWhenClosed) {
  window->hide();
  window->showAtDesignedPlace();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // showAtDesignedPlace puts the window at 129,136 each time it is called, even after the window
  // has been moved away.
  EXPECT_EQ(window->pos(), QPoint(129, 136));
  EXPECT_EQ(window->size(), QSize(175, 31));
  // Moved by its user, the button brings it back.
  window->move(300, 300);
  window->showAtDesignedPlace();
  EXPECT_EQ(window->pos(), QPoint(129, 136));

  window->close();
  // Closing must destroy the window. qWaitFor keeps processing events until the QPointer goes
  // null, so a deletion that happens later in the event loop still counts.
  EXPECT_TRUE(QTest::qWaitFor([this] { return window.isNull(); }));
}

}  // namespace
