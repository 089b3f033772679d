#include "util/widgets/clickable_picture.h"

#include <QMouseEvent>

namespace msm {

void ClickablePicture::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
  // Taken, so the release comes here and not to the window behind.
  pressed_ = true;
  event->accept();
}

void ClickablePicture::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QLabel::mouseReleaseEvent(event);
  const bool click = pressed_ && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click) emit clicked();
}

}  // namespace msm
