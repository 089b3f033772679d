#include "tables/docking.h"

#include <QEvent>

namespace msm {

QPoint dockedPosition(const QRect& topFrame) { return {topFrame.left(), topFrame.top() + topFrame.height()}; }

Docking::Docking(QWidget* topWindow, QWidget* follower, QObject* parent)
    : QObject(parent), top_(topWindow), follower_(follower) {
  if (top_) top_->installEventFilter(this);
}

void Docking::setLocked(bool locked) {
  locked_ = locked;
  if (locked_) dock();
}

void Docking::setFollower(QWidget* follower) {
  follower_ = follower;
  if (locked_) dock();
}

void Docking::dock() {
  if (!locked_ || !top_ || !follower_ || follower_ == top_) return;
  const Qt::WindowStates topState = top_->windowState();
  Qt::WindowStates state = follower_->windowState();
  // Minimised and restored together. A follower the user maximised stays so
  // while the top window is merely moved: maximising it is its own affair.
  state.setFlag(Qt::WindowMinimized, topState.testFlag(Qt::WindowMinimized));
  if (topState.testFlag(Qt::WindowMaximized)) state |= Qt::WindowMaximized;
  if (state != follower_->windowState()) follower_->setWindowState(state);

  if (follower_->isVisible() != top_->isVisible()) follower_->setVisible(top_->isVisible());

  // A minimised or maximised window is not moved; it is placed once it is
  // back to its normal state, with the next event of the top window.
  if (state & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  const QPoint target = dockedPosition(top_->frameGeometry());
  if (follower_->frameGeometry().topLeft() != target) follower_->move(target);
}

bool Docking::eventFilter(QObject* watched, QEvent* event) {
  if (watched == top_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        dock();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace msm
