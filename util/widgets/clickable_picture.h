#pragma once
// A picture that acts on a click of the left button: pressed and released
// over it, as a button would, so a press that is dragged off does nothing.
#include <QLabel>

namespace msm {

class ClickablePicture : public QLabel {
  Q_OBJECT

 public:
  explicit ClickablePicture(QWidget* parent = nullptr) : QLabel(parent) {}

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

}  // namespace msm
