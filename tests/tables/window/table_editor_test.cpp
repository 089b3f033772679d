// The table editor driven as a person drives it: keys typed into the code box,
// the text box and the name box, clicks on the grid, the magnifier and the
// save button, text pasted where no key filter looks, and the converter moving
// in step with the code box. The table is the engine's, the files are real
// files of a scratch folder.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <optional>
#include <vector>

#include "files.h"
#include "pty_fixture.h"
#include "tables/entry_editing.h"
#include "tables/table_editor_window.h"
#include "tables/table_file.h"
#include "util/widgets/look.h"

using namespace msm;
using namespace std::string_literals;
using msmtest::readFile;
using msmtest::writeFile;

namespace {

// Each character typed as its own key; '\b' is Backspace and '\r' Enter.
void type(QWidget* target, const std::string& keys) {
  // '\b' and '\r' are mapped to their keys; every other character is sent as the key for that
  // character.
  for (const char c : keys) {
    if (c == '\b')
      QTest::keyClick(target, Qt::Key_Backspace);
    else if (c == '\r')
      QTest::keyClick(target, Qt::Key_Return);
    else
      QTest::keyClick(target, c);
  }
}

void paste(QLineEdit* box, const QString& text) {
  // Goes through the clipboard and QLineEdit::paste, with the whole text selected first so the
  // pasted text replaces it rather than being inserted.
  QGuiApplication::clipboard()->setText(text);
  box->selectAll();
  box->paste();
}

// The first start's table.
CarTable ascii2() {
  CarTable table;
  // Baseline for tests that check the table was left untouched.
  applyPreset(table, Preset::Ascii2);
  return table;
}

class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    // A scratch folder with no table files, so loading falls back to the first start's table.
    engine.setWorkingFolder(folder.path());
    window = std::make_unique<TableEditorWindow>(engine, store);
    // The start-up's part of the window, in a folder without table files.
    window->loadTable();
    window->listTableNames();
    window->fillHeaderRow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Every test starts from the Ascii2 preset, so later comparisons with ascii2() mean nothing
    // was written.
    ASSERT_EQ(engine.table(), ascii2());
  }

  QLineEdit* codeBox() const { return window->findChild<QLineEdit*>("ASCII"); }
  QPlainTextEdit* textBox() const { return window->findChild<QPlainTextEdit*>("TEXTE"); }
  QTableWidget* grid() const { return window->findChild<QTableWidget*>("TABLEAU"); }
  QComboBox* nameBox() const { return window->findChild<QComboBox*>("NOM_CFG"); }
  QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }
  QLineEdit* converterBox(int i) const {
    // Null while no converter exists, for instance right after it was closed.
    ConverterWindow* converter = window->findChild<ConverterWindow*>("F_ASCII_VAL");
    return converter ? converter->findChild<QLineEdit*>(QString("INP_ASCII(%1)").arg(i)) : nullptr;
  }
  // What the text box would write into an entry.
  std::string textBoxEntry() const { return entryFromBoxText(textBox()->document()->toRawText()); }
  std::string entry(int code) const { return engine.table()[size_t(code)]; }
  // Row 1 holds the entries and row 0 the headers, as ClickingACellSelectsItsCode shows.
  QString cell(int code) const { return grid()->item(1, code)->text(); }

  void clickCell(int row, int column) {
    QTableWidgetItem* item = grid()->item(row, column);
    // Scrolled into view first, or a far column such as 200 would lie outside the viewport and
    // visualItemRect would give a point the click cannot reach.
    grid()->scrollToItem(item);
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualItemRect(item).center());
  }
  // A code typed into the emptied code box.
  void select(const std::string& code) {
    // Emptied first so that the typed keys make up the whole text.
    codeBox()->clear();
    type(codeBox(), code);
  }

  msmtest::ScratchFolder folder;
  Engine engine;
  TableStore store{engine};
  std::unique_ptr<TableEditorWindow> window;
};

}  // namespace

// Traces: "254.6" rounds up to 255, yet "255.4" is TooHigh although it would round to 255, so the
// upper bound is checked on the unrounded value; halves go to even (12.5 gives 12, 13.5 gives 14);
// blanks are dropped ("6 5" gives 65), "&H" is read as hexadecimal, and text that is no number
// reads as code 0.
TEST(CodeBoxReading, WhatATextSelects) {
  const struct {
    const char* text;
    CodeBoxReading::Kind kind;
    int code;
  } cases[] = {
      {"", CodeBoxReading::Code, 0},
      {"0", CodeBoxReading::Code, 0},
      {"007", CodeBoxReading::Code, 7},
      {"255", CodeBoxReading::Code, 255},
      {"256", CodeBoxReading::TooHigh, 0},
      {"300", CodeBoxReading::TooHigh, 0},
      {"254.6", CodeBoxReading::Code, 255},
      {"255.4", CodeBoxReading::TooHigh, 0},
      {"255.5", CodeBoxReading::TooHigh, 0},
      {"12.5", CodeBoxReading::Code, 12},
      {"13.5", CodeBoxReading::Code, 14},
      {"1e3", CodeBoxReading::TooHigh, 0},
      {"99999999999999999999999", CodeBoxReading::TooHigh, 0},
      {"-1", CodeBoxReading::Negative, 0},
      {"-0.2", CodeBoxReading::Negative, 0},
      {"abc", CodeBoxReading::Code, 0},
      {"6 5", CodeBoxReading::Code, 65},
      {"&HFF", CodeBoxReading::Code, 255},
      {"&H100", CodeBoxReading::TooHigh, 0},
  };
  for (const auto& c : cases) {
    const CodeBoxReading r = readCodeBox(c.text);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    // The code is only meaningful for the Code kind, so it is compared only there.
    if (c.kind == CodeBoxReading::Code) {
      EXPECT_EQ(r.code, c.code) << c.text;
    }
  }
}

TEST(EntryTextBox, EveryEntryComesBackFromTheBoxByteForByte) {
  std::vector<std::string> entries = {
      "[CR]\r\n", "a\rb", "a\nb", "\r\r\n", "\n\r", "x\r\n\r\ny", "//10//", "\t[TAB]", "\xA0", "", "\r\n\r\n",
  };
  // Each of the 256 byte values appears twice around a bar, so every byte is tried at the start,
  // middle and end of an entry.
  for (int c = 0; c < 256; ++c) entries.push_back(std::string(1, char(c)) + "|" + std::string(1, char(c)));
  QPlainTextEdit box;
  for (const std::string& e : entries) {
    box.setPlainText(entryAsBoxText(e));
    // On failure the entry is printed in hex, since many entries are not printable.
    EXPECT_EQ(entryFromBoxText(box.document()->toRawText()), e)
        << QByteArray::fromStdString(e).toHex().data();
  }
  // CR LF is a line break of the box; a lone CR or LF is not.
  box.setPlainText(entryAsBoxText("[CR]\r\n"));
  // The CR LF becomes one line break, and the empty text after it makes the second block.
  EXPECT_EQ(box.blockCount(), 2);
  box.setPlainText(entryAsBoxText("a\rb\nc"));
  // A lone CR and a lone LF both stay inside the single block.
  EXPECT_EQ(box.blockCount(), 1);
}

TEST(EntryTextBox, LineBreaksTypedBecomeCrLf) {
  QPlainTextEdit box;
  box.show();
  type(&box, "a\rb");
  // Shift+Return is taken as a line break too and is written as CR LF, like plain Return.
  QTest::keyClick(&box, Qt::Key_Return, Qt::ShiftModifier);
  type(&box, "c");
  EXPECT_EQ(entryFromBoxText(box.document()->toRawText()), "a\r\nb\r\nc");
  // What the 8-bit set has no place for is a question mark.
  EXPECT_EQ(entryFromBoxText(QString::fromUtf8("\u20ac\u00e9")), "?\xE9");
}

struct CodeRow {
  const char* name;
  std::string keys;  // typed into the emptied code box
  QString codeText;
  int column;
  std::string shown;  // in the text box
};

// Traces: "300" is held to 255 in the box and column 255; "6a .5" keeps only its digits, 65; "65"
// then two Backspaces leaves an empty box, column 0 showing "[0]" and a read-only text box.
TEST_F(Editor, TypingIntoTheCodeBox) {
  const CodeRow rows[] = {
      {"300 is held to 255", "300", "255", 255, "\xFF"},
      {"007 keeps its zeros", "007", "007", 7, "[7]"},
      {"letters, blanks and points are refused", "6a .5", "65", 65, "A"},
      {"a minus is refused", "-3", "3", 3, "[3]"},
      {"deleting every digit selects code 0", "65\b\b", "", 0, "[0]"},
  };
  for (const CodeRow& row : rows) {
    select(row.keys);
    EXPECT_EQ(codeBox()->text(), row.codeText) << row.name;
    // Whatever is typed, the current cell is in row 1, the entry row.
    EXPECT_EQ(grid()->currentRow(), 1) << row.name;
    EXPECT_EQ(grid()->currentColumn(), row.column) << row.name;
    EXPECT_EQ(textBoxEntry(), row.shown) << row.name;
    // Keys reach the text box only while a code is typed.
    EXPECT_EQ(textBox()->isReadOnly(), row.codeText.isEmpty()) << row.name;
    // The converter follows, created hidden.
    ASSERT_NE(converterBox(1), nullptr) << row.name;
    EXPECT_EQ(converterBox(1)->text(), row.codeText) << row.name;
    // Typing creates the converter without showing it.
    EXPECT_FALSE(window->converter()->isVisible()) << row.name;
  }
  // Selecting writes nothing.
  EXPECT_EQ(engine.table(), ascii2());
}

struct PasteRow {
  const char* name;
  QString pasted;
  QString codeText;
  std::optional<int> column;  // none: nothing selected, both boxes empty
};

TEST_F(Editor, PastedIntoTheCodeBox) {
  // Pasting bypasses the key filter, so points, letters and "&H" stay in the box; only "1e3" is
  // rewritten to 255, and a negative empties the box and selects nothing.
  const PasteRow rows[] = {
      {"a negative empties both boxes", "-5", "", std::nullopt},
      {"a half rounds to even", "12.5", "12.5", 12},
      {"a half rounds to even, upwards", "13.5", "13.5", 14},
      {"hexadecimal", "&HFF", "&HFF", 255},
      {"an exponent past 255", "1e3", "255", 255},
      {"not a number reads as 0", "abc", "abc", 0},
  };
  for (const PasteRow& row : rows) {
    // Code 65 is selected before each paste, so every row starts with a code in both boxes.
    select("65");
    paste(codeBox(), row.pasted);
    EXPECT_EQ(codeBox()->text(), row.codeText) << row.name;
    EXPECT_EQ(converterBox(1)->text(), row.codeText) << row.name;
    if (row.column) {
      EXPECT_EQ(grid()->currentColumn(), *row.column) << row.name;
      EXPECT_EQ(textBoxEntry(), entry(*row.column)) << row.name;
    } else {
      // A negative leaves no code selected: the text box is empty and closed to keys.
      EXPECT_EQ(textBox()->toPlainText(), "") << row.name;
      EXPECT_TRUE(textBox()->isReadOnly()) << row.name;
    }
  }
  // Emptying both boxes wrote no entry, entry 0 included.
  EXPECT_EQ(engine.table(), ascii2());
}

TEST_F(Editor, TheTextBoxWritesItsEntryKeyByKey) {
  select("13");
  textBox()->setFocus();
  // Ctrl+A selects the whole shown entry, so the first key replaces it.
  QTest::keyClick(textBox(), Qt::Key_A, Qt::ControlModifier);
  const struct {
    std::string key;
    std::string entry;
  } steps[] = {{"C", "C"}, {"R", "CR"}, {"\r", "CR\r\n"}, {"x", "CR\r\nx"}, {"\b", "CR\r\n"}, {"\b", "CR"}};
  for (const auto& step : steps) {
    type(textBox(), step.key);
    EXPECT_EQ(entry(13), step.entry);
    // Entries are 8-bit, so the cell shows them as Latin-1.
    EXPECT_EQ(cell(13), QString::fromLatin1(step.entry));
    EXPECT_EQ(grid()->currentColumn(), 13);
  }
  CarTable expected = ascii2();
  expected[13] = "CR";
  EXPECT_EQ(engine.table(), expected);
  // Selected again, the entry shows as it was written.
  select("12");
  select("13");
  EXPECT_EQ(textBoxEntry(), "CR");
}

TEST_F(Editor, NoKeyReachesTheTextBoxWhileNoCodeIsSelected) {
  // At start, and after every digit was deleted.
  for (const std::string& keys : {""s, "65\b\b"s}) {
    select(keys);
    const QString before = textBox()->toPlainText();
    type(textBox(), "Z\r");
    QGuiApplication::clipboard()->setText("pasted");
    // Ctrl+V is refused as well, not only typed keys.
    QTest::keyClick(textBox(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(textBox()->toPlainText(), before) << keys;
    EXPECT_EQ(engine.table(), ascii2()) << keys;
  }
  // A code typed opens it again.
  type(codeBox(), "5");
  QTest::keyClick(textBox(), Qt::Key_End);
  type(textBox(), "Z");
  EXPECT_EQ(entry(5), "[5]Z");
}

TEST_F(Editor, ALoneCrOrLfInAnEntrySurvivesAnEdit) {
  // The table after this click is the baseline; as the expected values show, its entries 10 and 13
  // are a lone LF and a lone CR.
  QTest::mouseClick(button("MODE_ASCII"), Qt::LeftButton);
  const CarTable ascii1 = engine.table();
  for (const int code : {13, 10}) {
    select(std::to_string(code));
    // A lone CR or LF does not split the box into lines, so End stays after it.
    EXPECT_EQ(textBox()->blockCount(), 1) << code;
    QTest::keyClick(textBox(), Qt::Key_End);
    type(textBox(), "!");
    EXPECT_EQ(entry(code), std::string(1, char(code)) + "!") << code;
  }
  CarTable expected = ascii1;
  expected[10] = "\n!";
  expected[13] = "\r!";
  EXPECT_EQ(engine.table(), expected);
}

// A click on a header cell still selects the entry below it in row 1.
TEST_F(Editor, ClickingACellSelectsItsCode) {
  const struct {
    const char* name;
    int row;
    int column;
    QString codeText;
  } rows[] = {
      {"code 65", 1, 65, "65"},
      {"a code far to the right", 1, 200, "200"},
      {"the header of code 7", 0, 7, "7"},
      {"code 0", 1, 0, "0"},
  };
  for (const auto& row : rows) {
    clickCell(row.row, row.column);
    EXPECT_EQ(codeBox()->text(), row.codeText) << row.name;
    EXPECT_EQ(grid()->currentRow(), 1) << row.name;
    EXPECT_EQ(grid()->currentColumn(), row.column) << row.name;
    EXPECT_EQ(textBoxEntry(), entry(row.column)) << row.name;
    EXPECT_FALSE(textBox()->isReadOnly()) << row.name;
  }
  // The last row clicked was code 0.
  EXPECT_EQ(textBoxEntry(), "[0]");
  EXPECT_EQ(engine.table(), ascii2());
}

struct ClearingRow {
  const char* name;
  std::function<void()> action;
  std::optional<std::string> entry0;  // none: as the text box left it
};

TEST_F(Editor, PresetsAndLoadsEmptyBothBoxesAndWriteNoEntryThroughThem) {
  // Each row first edits entry 0 to end in Q; afterwards both boxes are empty and closed, and
  // entry 0 holds what the action itself set: "[NUL]", empty, "[0]", or, for an empty table file,
  // the edited text unchanged.
  const ClearingRow rows[] = {
      {"Vektal", [this] { QTest::mouseClick(button("Command1"), Qt::LeftButton); }, "[NUL]"},
      {"Clear", [this] { QTest::mouseClick(button("MODE_CLEAR"), Qt::LeftButton); }, ""},
      {"Default without a file", [this] { QTest::mouseClick(button("MODE_DEFAULT"), Qt::LeftButton); },
       "[0]"},
      {"a table file that holds no line",
       [this] {
         // An existing file with no line in it makes MODE_DEFAULT leave the table as it is.
         writeFile(folder.file("VAZEDEV.CFG"), "");
         QTest::mouseClick(button("MODE_DEFAULT"), Qt::LeftButton);
       },
       std::nullopt},
  };
  for (const ClearingRow& row : rows) {
    select("0");
    QTest::keyClick(textBox(), Qt::Key_End);
    type(textBox(), "Q");
    const std::string edited = entry(0);
    ASSERT_EQ(edited.back(), 'Q') << row.name;
    row.action();
    EXPECT_EQ(codeBox()->text(), "") << row.name;
    EXPECT_EQ(textBox()->toPlainText(), "") << row.name;
    EXPECT_TRUE(textBox()->isReadOnly()) << row.name;
    EXPECT_EQ(entry(0), row.entry0.value_or(edited)) << row.name;
    // The grid cell follows whatever entry 0 ends up holding.
    EXPECT_EQ(cell(0), QString::fromLatin1(entry(0))) << row.name;
  }
}

// Traces: ten letters are cut to eight; blanks, points and slashes are refused, so "../x/y" keeps
// "xy"; at eight characters Backspace still removes the last one, letting Z take its place.
TEST_F(Editor, TheNameBoxKeepsShortPlainNames) {
  const struct {
    const char* name;
    std::string keys;
    QString kept;
  } rows[] = {
      {"ten letters", "ABCDEFGHIJ", "ABCDEFGH"},
      {"blanks and points are refused", "A B.C", "ABC"},
      {"no slash", "../x/y", "xy"},
      {"a backspace still works at eight", "ABCDEFGHI\bZ", "ABCDEFGZ"},
  };
  QLineEdit* edit = nameBox()->lineEdit();
  for (const auto& row : rows) {
    edit->clear();
    type(edit, row.keys);
    EXPECT_EQ(nameBox()->currentText(), row.kept) << row.name;
  }
}

TEST_F(Editor, NoKeyLoadsAndAChoiceFromTheListDoes) {
  CarTable hex;
  applyPreset(hex, Preset::Hex);
  // Five panel values are written with the table; only the baud value is checked after loading.
  writeFile(folder.file("HEXTAB.CFG"), tableFileBytes(hex, {"19200", "E", "7", "2", "3"}));
  // Listed again so the new file appears in the name box.
  window->listTableNames();
  QLineEdit* edit = nameBox()->lineEdit();
  edit->clear();
  type(edit, "HEXTAB\r");
  // Typing the name and pressing Enter loads nothing.
  EXPECT_EQ(engine.table(), ascii2());

  // Chosen from the list.
  nameBox()->showPopup();
  QAbstractItemView* list = nameBox()->view();
  // The popup's window must be exposed before its item can be clicked.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
  const QModelIndex item = list->model()->index(nameBox()->findText("HEXTAB"), 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
  EXPECT_EQ(nameBox()->currentText(), "HEXTAB");
  EXPECT_EQ(engine.table(), hex);
  EXPECT_EQ(engine.panelText(Engine::Field::Baud), "19200");
}

TEST_F(Editor, SavingUnderANameWritesItsFileAndListsIt) {
  select("13");
  QTest::keyClick(textBox(), Qt::Key_A, Qt::ControlModifier);
  // The Enter makes the entry end in CR LF, as the saved file shows.
  type(textBox(), "[CR]\r");
  QLineEdit* edit = nameBox()->lineEdit();
  edit->clear();
  type(edit, "TEST");
  QTest::mouseClick(button("SAVE_NOM"), Qt::LeftButton);

  const TableFileContents saved = parseTableFile(readFile(folder.file("TEST.CFG")));
  // A saved file always has one entry for each of the 256 codes.
  ASSERT_EQ(saved.entries.size(), 256u);
  EXPECT_EQ(saved.entries[13], "[CR]\r\n");
  EXPECT_EQ(saved.entries[65], "A");
  EXPECT_NE(nameBox()->findText("TEST"), -1);
  EXPECT_EQ(nameBox()->currentText(), "TEST");
}

TEST_F(Editor, TheConverterMovesInStepWithTheCodeBox) {
  QTest::mouseClick(button("B_SEARCH_ASCII"), Qt::LeftButton);
  ConverterWindow* converter = window->converter();
  ASSERT_NE(converter, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(converter));
  EXPECT_EQ(converter->pos(), QPoint(tw(1935), tw(2040)));
  EXPECT_EQ(converter->size(), QSize(tw(2625), tw(465)));
  EXPECT_TRUE(converter->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(converterBox(1)->text(), "");

  // Counts how many conversions each single key triggers.
  QSignalSpy conversions(converter, &ConverterWindow::conversionFinished);
  const struct {
    const char* name;
    QWidget* target;
    std::string keys;
    QString codeText;
    QString decimal;
    int column;
  } steps[] = {
      {"6 in the code box", codeBox(), "6", "6", "6", 6},
      {"5 in the code box", codeBox(), "5", "65", "65", 65},
      {"a third digit past 255", codeBox(), "9", "255", "255", 255},
      {"f in the hexadecimal box", converterBox(2), "\b\bf", "15", "15", 15},
      {"a character", converterBox(0), "A", "65", "65", 65},
      {"a binary value", converterBox(3), "\b\b\b\b\b\b\b\b1101", "13", "13", 13},
      {"256 in the decimal box", converterBox(1), "\b\b256", "255", "255", 255},
  };
  for (const auto& step : steps) {
    for (const char key : step.keys) {
      // Cleared for each key, so every key must trigger exactly one conversion.
      conversions.clear();
      type(step.target, std::string(1, key));
      EXPECT_EQ(conversions.count(), 1) << step.name << ", key " << int(key);
    }
    EXPECT_EQ(codeBox()->text(), step.codeText) << step.name;
    EXPECT_EQ(converterBox(1)->text(), step.decimal) << step.name;
    EXPECT_EQ(grid()->currentColumn(), step.column) << step.name;
    EXPECT_EQ(textBoxEntry(), entry(step.column)) << step.name;
  }
  // 256 was out of range: the converter shows it in red.
  EXPECT_EQ(converterBox(0)->palette().color(QPalette::Base), vbColor(colours::red));
  EXPECT_EQ(engine.table(), ascii2());

  // Closed, it is discarded; the next change of the code box makes a new one,
  // hidden, filled from the code box.
  converter->close();
  // Closing deletes the converter, so converter() goes back to null.
  ASSERT_TRUE(QTest::qWaitFor([this] { return window->converter() == nullptr; }));
  select("42");
  ASSERT_NE(window->converter(), nullptr);
  EXPECT_FALSE(window->converter()->isVisible());
  // A new converter is filled from the code box: 42 shows as the character "*".
  EXPECT_EQ(converterBox(0)->text(), "*");
  EXPECT_EQ(converterBox(1)->text(), "42");
}
