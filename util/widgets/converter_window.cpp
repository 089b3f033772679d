#include "util/widgets/converter_window.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <cstring>

#include "util/numbers.h"
#include "util/widgets/artwork.h"
#include "util/widgets/look.h"

namespace msm {

namespace {

constexpr uint32_t kBackground = 0x00300032;  // dark purple
constexpr uint32_t kLabelText = 0x00FFFFFF;
constexpr int kDecimalDigits = 3;

struct BoxDesign {
  const char* caption;
  int labelLeft;  // twips, every label at the top
  int left;       // twips, every box at top 180, 285 high
  int width;
  const char* toolTip;
};

const BoxDesign kDesign[4] = {
    {"Char", 30, 15, 420, "ASCII Character"},
    {"Dec", 585, 450, 585, "Decimal Value (0 to 255)"},
    {"Hex", 1080, 1035, 420, "Hexadecimal Value (00 to FF)"},
    {"Bin", 1890, 1455, 1140, "Binary Value (00000000 to 11111111)"},
};

const char* const kDigits[4] = {nullptr, "0123456789", "0123456789ABCDEF", "01"};
const int16_t kBase[4] = {0, 10, 16, 2};

QString digitsOf(int code, int16_t base, int width) {
  return QString::fromLatin1(numberToBase(code, base)).rightJustified(width, QLatin1Char('0'));
}

bool consistsOf(const QString& text, const char* digits) {
  for (QChar c : text)
    if (c.unicode() == 0 || c.unicode() > 0x7F || !std::strchr(digits, char(c.unicode()))) return false;
  return true;
}

// The character code a key types, as the boxes' filters see it: control keys
// give their control codes (Enter 13, Backspace 8, Escape 27, Ctrl+A 1). Keys
// that type nothing, Tab (which moves the focus) and Delete have none and
// work as usual.
std::optional<char32_t> typedCode(const QKeyEvent* key) {
  const int k = key->key();
  if (k == Qt::Key_Tab || k == Qt::Key_Backtab || k == Qt::Key_Delete) return std::nullopt;
  if ((key->modifiers() & Qt::ControlModifier) && k >= Qt::Key_A && k <= Qt::Key_Z)
    return char32_t(k - Qt::Key_A + 1);
  switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Escape:
      return 27;
    default:
      break;
  }
  const QList<uint> text = key->text().toUcs4();
  if (text.isEmpty()) return std::nullopt;
  return char32_t(text.front());
}

}  // namespace

ConverterWindow::ConverterWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
  build();
}

void ConverterWindow::build() {
  setObjectName("F_ASCII_VAL");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Converter");
  QIcon icon;
  for (int side : {16, 24, 32, 48}) icon.addPixmap(art::picture("converter", QSize(side, side)));
  setWindowIcon(icon);
  setFixedSize(tw(2625), tw(465));
  QPalette back = palette();
  back.setColor(QPalette::Window, vbColor(kBackground));
  setPalette(back);
  setAutoFillBackground(true);
  QFont bold = font();
  bold.setPointSizeF(8.25);
  bold.setBold(true);
  setFont(bold);

  // Labels first, so that where a label's line reaches down the box is drawn
  // over it.
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(kDesign[i].caption, this);
    label->setObjectName(QString("Label1(%1)").arg(i));
    QPalette text = label->palette();
    text.setColor(QPalette::WindowText, vbColor(kLabelText));
    label->setPalette(text);
    label->move(tw(kDesign[i].labelLeft), 0);
    label->adjustSize();
  }
  for (int i = 0; i < 4; ++i) {
    auto* box = new QLineEdit("X", this);
    box->setObjectName(QString("INP_ASCII(%1)").arg(i));
    box->setGeometry(tw(kDesign[i].left), tw(180), tw(kDesign[i].width), tw(285));
    box->setAlignment(Qt::AlignCenter);
    box->setToolTip(kDesign[i].toolTip);
    box->setTextMargins(0, 0, 0, 0);
    // The decimal box's length is kept by its key filter instead: the code
    // box may hand it a longer text ("0007"), which must arrive whole.
    if (i == CharacterBox) box->setMaxLength(1);
    if (i == HexBox) box->setMaxLength(2);
    if (i == BinaryBox) box->setMaxLength(8);
    box->installEventFilter(this);
    boxes_[i] = box;
  }
  paintRange(false);
  for (int i = 0; i < 4; ++i)
    connect(boxes_[i], &QLineEdit::textChanged, this, [this, i] { convertFrom(Box(i)); });
}

void ConverterWindow::setDecimalText(const QString& text) { boxes_[DecimalBox]->setText(text); }

void ConverterWindow::showAtDesignedPlace() {
  move(tw(1935), tw(2040));
  show();
  raise();
  activateWindow();
}

void ConverterWindow::convertFrom(Box changed) {
  // Writing a box reports its change at once: this is the conversion's own
  // echo, or the code box answering while the conversion writes to it.
  if (converting_) return;
  converting_ = true;
  paintRange(false);
  const bool nothingToConvert = changed == CharacterBox && boxes_[CharacterBox]->text().isEmpty();
  if (!nothingToConvert) {
    if (const auto code = codeOf(changed))
      fillFrom(*code, changed);
    else
      paintRange(true);
  }
  emit conversionFinished(boxes_[DecimalBox]->text());
  converting_ = false;
}

std::optional<int> ConverterWindow::codeOf(Box changed) const {
  const QString text = boxes_[changed]->text();
  if (changed == CharacterBox) {
    // One character of the 8-bit set; a pasted one beyond it (or half of a
    // surrogate pair) has no code here.
    if (text.size() != 1 || text.at(0).unicode() > 0xFF) return std::nullopt;
    return text.at(0).unicode();
  }
  // Only what the box's key filter lets through is a number here; anything
  // else came by a paste and is shown as out of range.
  if (!consistsOf(text, kDigits[changed])) return std::nullopt;
  const double value = baseToNumber(text.toStdString(), kBase[changed]);
  if (value > 255) return std::nullopt;
  return int(value);
}

void ConverterWindow::fillFrom(int code, Box changed) {
  const QString forms[4] = {QString(QChar(char16_t(code))), QString::number(code), digitsOf(code, 16, 2),
                            digitsOf(code, 2, 8)};
  for (int i = 0; i < 4; ++i)
    if (i != changed) boxes_[i]->setText(forms[i]);
}

void ConverterWindow::paintRange(bool outOfRange) {
  const QColor colour = outOfRange ? vbColor(colours::red) : QApplication::palette().color(QPalette::Base);
  for (int i : {CharacterBox, DecimalBox, HexBox}) setBackColor(boxes_[i], colour);
}

bool ConverterWindow::eventFilter(QObject* watched, QEvent* event) {
  const bool keyEvent = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
  if (!keyEvent) return QWidget::eventFilter(watched, event);
  for (int i = 0; i < 4; ++i) {
    if (watched != boxes_[i]) continue;
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::ShortcutOverride) {
      // Every character key belongs to the character box, Ctrl+A included.
      if (i != CharacterBox || !typedCode(key)) return false;
      event->accept();
      return true;
    }
    return filterKey(Box(i), key);
  }
  return QWidget::eventFilter(watched, event);
}

bool ConverterWindow::filterKey(Box target, QKeyEvent* key) {
  const auto code = typedCode(key);
  if (!code) return false;
  QLineEdit* box = boxes_[target];
  switch (target) {
    case CharacterBox:
      if (*code == 22) {
        // Ctrl+V: the paste replaces the box and keeps its first character.
        box->selectAll();
        return false;
      }
      if (*code <= 0xFF) box->setText(QString(QChar(char16_t(*code))));
      return true;
    case DecimalBox:
      if (*code == 8) return false;
      if (*code >= '0' && *code <= '9')
        return box->text().size() >= kDecimalDigits && !box->hasSelectedText();
      return true;
    case HexBox: {
      if (*code == 8) return false;
      const char32_t upper = QChar::toUpper(*code);
      if (upper != 0 && upper < 0x80 && std::strchr(kDigits[HexBox], char(upper)))
        box->insert(QChar(char16_t(upper)));
      return true;
    }
    case BinaryBox:
      return !(*code == 8 || *code == '0' || *code == '1');
  }
  return false;
}

}  // namespace msm
