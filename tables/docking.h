#pragma once
// Keeps a follower window directly below the top window while the lock is on:
// same left edge, its top at the top window's outer bottom, the same
// visibility and the same minimised state. It follows the top window's own
// move, resize, show, hide and state events, so nothing runs while nothing
// moves. Where the desktop does not let a program place its windows
// (Wayland), the placing has no effect and nothing else changes.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace msm {

// Where the follower's outer top-left corner goes: directly below the top
// window's outer frame, at its left edge.
QPoint dockedPosition(const QRect& topFrame);

class Docking : public QObject {
  Q_OBJECT

 public:
  // The lock starts on. Both windows are watched, not owned; either may go
  // away first.
  Docking(QWidget* topWindow, QWidget* follower, QObject* parent = nullptr);

  bool isLocked() const { return locked_; }
  // Turning the lock on docks the follower at once.
  void setLocked(bool locked);

  QWidget* follower() const { return follower_; }
  void setFollower(QWidget* follower);

  // Brings the follower into place now (the lock must be on).
  void dock();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> top_;
  QPointer<QWidget> follower_;
  bool locked_ = true;
};

}  // namespace msm
