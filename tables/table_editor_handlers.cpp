// The editor's handlers: the code box selects an entry, the text box writes
// it key by key, the grid's click selects its column, the name box keeps
// names that stay files of the working folder, and the code box and the
// converter's decimal box follow each other.
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

#include "tables/entry_editing.h"
#include "tables/table_editor_window.h"
#include "tables/table_name.h"
#include "util/numbers.h"

using namespace msm;

namespace {

std::string latin1(const QString& text) { return text.toLatin1().toStdString(); }

}  // namespace

void TableEditorWindow::connectEditor() {
  codeBox->installEventFilter(this);
  connect(codeBox, &QLineEdit::textChanged, this, &TableEditorWindow::onCodeChanged);
  connect(grid, &QTableWidget::cellClicked, this, [this](int, int column) { onGridClicked(column); });
  connect(entryTextBox, &QPlainTextEdit::textChanged, this, &TableEditorWindow::onEntryTextChanged);
  // No code selected: nothing to write into.
  entryTextBox->setReadOnly(true);
  connect(converterButton, &QPushButton::clicked, this, &TableEditorWindow::showConverter);
  tableNameBox->installEventFilter(this);
  tableNameBox->lineEdit()->installEventFilter(this);
  connect(tableNameBox->lineEdit(), &QLineEdit::textEdited, this, &TableEditorWindow::onNameEdited);
}

void TableEditorWindow::onCodeChanged() {
  const CodeBoxReading reading = readCodeBox(latin1(codeBox->text()));
  switch (reading.kind) {
    case CodeBoxReading::TooHigh:
      // The new text runs this handling again, and that run does the rest.
      codeBox->setText("255");
      return;
    case CodeBoxReading::Negative: {
      // Emptied without selecting code 0 on the way: no entry is written.
      const QSignalBlocker quiet(codeBox);
      codeBox->clear();
      emptyTextBox();
      break;
    }
    case CodeBoxReading::Code:
      grid->setCurrentCell(1, reading.code);
      showInTextBox(reading.code);
      break;
  }
  entryTextBox->setReadOnly(codeBox->text().isEmpty());
  ensureConverter()->setDecimalText(codeBox->text());
}

void TableEditorWindow::onGridClicked(int column) {
  // The text row stays the current row, also after a click on the header.
  grid->setCurrentCell(1, column);
  codeBox->setText(QString::number(column));
  showInTextBox(column);
}

void TableEditorWindow::onEntryTextChanged() {
  if (fillingTextBox_) return;
  const double value = readNumber(latin1(codeBox->text()));
  if (value < 0) {
    QApplication::beep();
    return;
  }
  const auto code = roundHalfEven(value, 0, 255);
  if (!code) return;
  grid->setCurrentCell(1, int(*code));
  // The engine's change writes the grid's cell too.
  engine_.setEntry(int(*code), entryFromBoxText(entryTextBox->document()->toRawText()));
}

void TableEditorWindow::showInTextBox(int code) {
  fillingTextBox_ = true;
  entryTextBox->setPlainText(entryAsBoxText(engine_.table()[size_t(code)]));
  fillingTextBox_ = false;
}

void TableEditorWindow::emptyTextBox() {
  fillingTextBox_ = true;
  entryTextBox->clear();
  fillingTextBox_ = false;
}

void TableEditorWindow::onNameEdited() {
  QLineEdit* edit = tableNameBox->lineEdit();
  const std::string typed = QFile::encodeName(edit->text()).toStdString();
  const std::string kept = cutTableName(typed);
  if (kept != typed) edit->setText(QFile::decodeName(QByteArray::fromStdString(kept)));
}

ConverterWindow* TableEditorWindow::ensureConverter() {
  if (!converter_) {
    converter_ = new ConverterWindow(this);
    connect(converter_, &ConverterWindow::conversionFinished, codeBox, &QLineEdit::setText);
    // A new converter starts from the code box.
    converter_->setDecimalText(codeBox->text());
  }
  return converter_;
}

void TableEditorWindow::showConverter() { ensureConverter()->showAtDesignedPlace(); }

bool TableEditorWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<const QKeyEvent*>(event);
  if (watched == codeBox) return filterCodeKey(key);
  if (watched == tableNameBox || watched == tableNameBox->lineEdit()) return filterNameKey(key);
  return QWidget::eventFilter(watched, event);
}

bool TableEditorWindow::filterCodeKey(const QKeyEvent* key) const {
  // Printable keys other than digits are dropped; Backspace, Delete, the
  // arrows and the editing shortcuts (a paste included) work as usual.
  for (const QChar c : key->text())
    if (c.isPrint() && !(c >= u'0' && c <= u'9')) return true;
  return false;
}

bool TableEditorWindow::filterNameKey(const QKeyEvent* key) const {
  // Typing a name loads nothing, Enter included.
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return true;
  return tableNameRefusesKey(QFile::encodeName(key->text()).toStdString());
}
