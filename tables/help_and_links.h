#pragma once
// The top window's help and support controls: the help mark with its numbered
// markers, the support box, the support mail link, the manual picture with
// its link, and the lock switch that keeps the monitor window docked below.
// Placed on the window given; works on two plain windows and knows nothing
// of what they hold.
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>

#include "tables/docking.h"

class QFrame;
class QLabel;
class QMessageBox;
class QWidget;

namespace msm {

class ClickablePicture;
class UrlLink;

extern const char* const kManualAddress;
extern const char* const kSupportAddress;

// The support link's target: the address, a subject naming the window the
// request comes from, and the start of a body, joined as they are.
QString supportMailLink(const QString& address, const QString& caption);
// The help box's six lines, each ended by CR LF.
QString helpText();
// The support box: the offer of custom development, with the address.
QString supportText();

class HelpAndLinks : public QObject {
  Q_OBJECT

 public:
  // Places the controls on `topWindow`, docks `follower` below it (the lock
  // starts on; the follower may be given later through docking()).
  HelpAndLinks(QWidget* topWindow, QWidget* follower);

  // Start-up: the support link's target, with the top window's caption.
  void composeSupportLink(const QString& caption);

  Docking& docking() { return docking_; }
  bool isLocked() const { return docking_.isLocked(); }

  // The handlers of the controls, callable as clicks.
  void showHelp();
  void showSupport();
  void openManual();
  void toggleLock();

 private:
  QLabel* buildMarker(int index, const QRect& place, const char* number);
  void setMarkersVisible(bool visible);
  void showLockPicture(QLabel* from, const char* tag);

  QWidget* top_;
  Docking docking_;
  ClickablePicture* helpIcon_;
  std::array<QFrame*, 5> helpMarkers_{};
  ClickablePicture* supportIcon_;
  UrlLink* supportLink_;
  QLabel* handPointer_;
  ClickablePicture* manualPicture_;
  UrlLink* manualLink_;
  ClickablePicture* lockSwitch_;
  QLabel* lockedPicture_;
  QLabel* unlockedPicture_;
  QPointer<QMessageBox> helpBox_;
};

}  // namespace msm
