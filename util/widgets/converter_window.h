#pragma once
// The converter: one character code shown as the character, its decimal,
// hexadecimal and binary values; typing in any box updates the other three.
// Its decimal value moves in step with the table editor's code box, both ways.
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

class QKeyEvent;
class QLineEdit;

namespace msm {

class ConverterWindow : public QWidget {
  Q_OBJECT

 public:
  enum Box { CharacterBox = 0, DecimalBox = 1, HexBox = 2, BinaryBox = 3 };

  // Created with "X" in every box; the owner fills the decimal box from its
  // code box (setDecimalText) once it has connected conversionFinished.
  // Closing the window deletes it.
  explicit ConverterWindow(QWidget* parent = nullptr);

  // The code box's text goes into the decimal box, which converts from
  // there unless a conversion is running (it is then the conversion's own
  // echo).
  void setDecimalText(const QString& text);

  // Shows the window at its place on the screen, above every other window.
  void showAtDesignedPlace();

 signals:
  // Every conversion ends with this, the decimal box's text, for the code
  // box. A handler may write back into the decimal box (setDecimalText): that
  // starts no new conversion.
  void conversionFinished(const QString& decimalText);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void convertFrom(Box changed);
  // The code a box's text stands for, or nothing when it holds no code of
  // 0..255 (out of range, or pasted text that is not a number in its base).
  std::optional<int> codeOf(Box changed) const;
  void fillFrom(int code, Box changed);
  void paintRange(bool outOfRange);
  // True when the key is used up here and must not reach the box.
  bool filterKey(Box target, QKeyEvent* key);

  std::array<QLineEdit*, 4> boxes_{};
  bool converting_ = false;
};

}  // namespace msm
