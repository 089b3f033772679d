/*
 * Builds the top window's help, support, manual and lock controls at fixed places, each named and
 * positioned through placed(). The help mark opens one box at a time and shows the numbered
 * markers until that box is answered. The lock switch takes its picture from one of two hidden
 * padlock labels and sets the Docking lock to match, with a "tag" property on the switch recording
 * which padlock it shows. The support link gets its mail target only when composeSupportLink is
 * called.
 */
#include "tables/help_and_links.h"

#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

#include "util/widgets/artwork.h"
#include "util/widgets/clickable_picture.h"
#include "util/widgets/look.h"
#include "util/widgets/url_link.h"

namespace msm {

const char* const kManualAddress = "https://www.marloserialmonitor.example/manual/";
// Short enough to show whole in the designed width of its link.
const char* const kSupportAddress = "hi@msm.example";

namespace {

QRect twipsRect(int left, int top, int width, int height) {
  return {tw(left), tw(top), tw(width), tw(height)};
}

// Returns the control with its own type, so creating, naming and placing it fit in one expression.
template <typename Control>
Control* placed(Control* control, const char* name, const QRect& place) {
  control->setObjectName(name);
  control->setGeometry(place);
  return control;
}

// The links were laid out for a narrow face: a wider one is drawn a little
// condensed, so that "Manual" fits its picture.
void narrowFace(QWidget* link) {
  QFont font = link->font();
  font.setStretch(QFont::SemiCondensed);
  link->setFont(font);
}

// Boxes answered through their button, never in a nested loop.
QMessageBox* plainBox(const QString& title, const QString& text, QWidget* owner) {
  // WA_DeleteOnClose makes the box delete itself once answered, so callers hold no ownership and a
  // QPointer to it reads null afterwards.
  auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

}  // namespace

// For caption "Tables" the subject reads "Request Support :Tables" and the body starts with "Your
// Question:" and four spaces.
QString supportMailLink(const QString& address, const QString& caption) {
  return "mailto:" + address + "?subject=Request Support :" + caption + "&body=Your Question:    ";
}

QString helpText() {
  const char* const lines[] = {
      "You can change de display TEXT for each ASCII value (0 to 255)",
      "1- Select the ASCII value to Edit",
      "2- Or enter the value (0 to 255)",
      "3- Enter the TEXT that you want display for this ASCII value",
      "4- You can save this special configuration to a specific FILE NAME ",
      "5- Save this configuration",
  };
  QString text;
  for (const char* line : lines) text += QString(line) + "\r\n";
  return text;
}

QString supportText() {
  return QString(
             "MarloSerialMonitor can be made to measure for you.\r\n\r\n"
             "We develop custom software around serial devices: your own protocol decoded on screen, "
             "automated test and production sequences, long-term data logging, and versions of this "
             "monitor built for your product and your team.\r\n\r\n"
             "Tell us what you need: ") +
         kSupportAddress;
}

// The top window is the QObject parent, so this object goes with it; docking_ starts locked,
// matching the closed padlock set below.
HelpAndLinks::HelpAndLinks(QWidget* topWindow, QWidget* follower)
    : QObject(topWindow), top_(topWindow), docking_(topWindow, follower) {
  helpIcon_ = placed(new ClickablePicture(top_), "Picture2", twipsRect(120, 630, 225, 225));
  helpIcon_->setToolTip("Help");
  art::setPicture(helpIcon_, "question");
  connect(helpIcon_, &ClickablePicture::clicked, this, &HelpAndLinks::showHelp);

  // Each marker stands on the control that the same line of the help names.
  buildMarker(0, twipsRect(870, 135, 375, 360), "1");
  // The index is only the slot in helpMarkers_ (0 to 4); the number drawn is the help line, so
  // slot 1 carries "5".
  buildMarker(1, twipsRect(6735, 45, 375, 360), "5");
  buildMarker(2, twipsRect(1290, 975, 375, 330), "2");
  buildMarker(3, twipsRect(2550, 1005, 375, 360), "3");
  buildMarker(4, twipsRect(6810, 450, 375, 360), "4");

  // The link shows the bare address; its target stays unset until composeSupportLink.
  supportLink_ = placed(new UrlLink(top_), "URL_SUPPORT", twipsRect(405, 1530, 1440, 210));
  narrowFace(supportLink_);
  supportLink_->setText(kSupportAddress);
  supportIcon_ = placed(new ClickablePicture(top_), "B_HLP", twipsRect(1770, 1515, 225, 225));
  supportIcon_->setToolTip("Support");
  art::setPicture(supportIcon_, "question_support");
  connect(supportIcon_, &ClickablePicture::clicked, this, &HelpAndLinks::showSupport);

  // Never shown: it only lends its pointing-hand cursor to the manual picture.
  handPointer_ = new QLabel("ICO_POINTER", top_);
  handPointer_->setObjectName("ICO_URL");
  handPointer_->setCursor(Qt::PointingHandCursor);
  handPointer_->hide();
  manualPicture_ = placed(new ClickablePicture(top_), "PIC_MANUAL", twipsRect(5205, 1185, 555, 555));
  art::setPicture(manualPicture_, "manual_pdf");
  manualPicture_->setCursor(handPointer_->cursor());
  // A child of the manual picture, so its place is relative to the picture and it moves and hides
  // with it.
  manualLink_ = placed(new UrlLink(manualPicture_), "LNK_MANUAL", twipsRect(0, -15, 570, 225));
  narrowFace(manualLink_);
  manualLink_->setText("Manual");
  manualLink_->setUrl(kManualAddress);
  connect(manualPicture_, &ClickablePicture::clicked, this, &HelpAndLinks::openManual);

  lockSwitch_ = placed(new ClickablePicture(top_), "SW_LOCK_WIN(0)", twipsRect(8055, 1590, 105, 150));
  lockSwitch_->setToolTip("Help");
  // Both padlock labels stay hidden; they only hold the pictures the switch copies.
  lockedPicture_ = placed(new QLabel(top_), "SW_LOCK_WIN(1)", twipsRect(7890, 1590, 105, 150));
  unlockedPicture_ = placed(new QLabel(top_), "SW_LOCK_WIN(2)", twipsRect(7755, 1590, 135, 150));
  art::setPicture(lockedPicture_, "padlock_closed");
  art::setPicture(unlockedPicture_, "padlock_open");
  lockedPicture_->hide();
  unlockedPicture_->hide();
  showLockPicture(lockedPicture_, "1");
  connect(lockSwitch_, &ClickablePicture::clicked, this, &HelpAndLinks::toggleLock);

  // Controls added to a window already on screen stay hidden unless told.
  for (QWidget* shown : std::initializer_list<QWidget*>{helpIcon_, supportLink_, supportIcon_, manualPicture_,
                                                        manualLink_, lockSwitch_})
    shown->show();
}

// Only the frame is kept in helpMarkers_: setMarkersVisible shows and hides it with its number.
QLabel* HelpAndLinks::buildMarker(int index, const QRect& place, const char* number) {
  auto* frame = placed(new QFrame(top_), qPrintable(QString("FR_HLP(%1)").arg(index)), place);
  frame->setFrameShape(QFrame::NoFrame);
  frame->hide();
  auto* label = new QLabel(number, frame);
  label->setGeometry(twipsRect(45, 45, 285, 270));
  label->setFrameStyle(QFrame::Box | QFrame::Plain);
  label->setLineWidth(1);
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPointSizeF(8.25);
  font.setBold(true);
  label->setFont(font);
  setBackColor(label, vbColor(0x0000FFFF));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, vbColor(colours::red));
  label->setPalette(palette);
  helpMarkers_[size_t(index)] = frame;
  return label;
}

void HelpAndLinks::composeSupportLink(const QString& caption) {
  supportLink_->setUrl(supportMailLink(kSupportAddress, caption));
}

void HelpAndLinks::setMarkersVisible(bool visible) {
  for (QFrame* marker : helpMarkers_) {
    marker->setVisible(visible);
    // raise() lifts each marker above sibling controls created after it, which would otherwise
    // cover it.
    if (visible) marker->raise();
  }
}

void HelpAndLinks::showHelp() {
  // One box at a time; the markers stay up while it is open.
  if (helpBox_) {
    helpBox_->raise();
    helpBox_->activateWindow();
    return;
  }
  setMarkersVisible(true);
  helpBox_ = plainBox("Help", helpText(), top_);
  // The markers go away when the box finishes, whichever way it is answered.
  connect(helpBox_, &QMessageBox::finished, this, [this] { setMarkersVisible(false); });
  helpBox_->open();
}

// Nothing tracks this box, so each click opens another.
void HelpAndLinks::showSupport() { plainBox("Request Customize option", supportText(), top_)->open(); }

// Hands the click to the manual link as a left-button press, so the picture and its link take one
// path to kManualAddress.
void HelpAndLinks::openManual() { manualLink_->pressMouse(UrlLink::LeftButtonBit, 1, 1, 1); }

void HelpAndLinks::showLockPicture(QLabel* from, const char* tag) {
  // The switch takes the picture with its size: the open padlock is wider.
  lockSwitch_->resize(from->size());
  lockSwitch_->setPixmap(from->pixmap());
  // "1" marks the closed padlock and "0" the open one; toggleLock reads this, not docking_.
  lockSwitch_->setProperty("tag", QString(tag));
}

void HelpAndLinks::toggleLock() {
  // Flips the picture by its tag, then sets the lock to match: closed padlock, lock on; open
  // padlock, lock off.
  if (lockSwitch_->property("tag").toString() == "1") {
    showLockPicture(unlockedPicture_, "0");
    docking_.setLocked(false);
  } else {
    showLockPicture(lockedPicture_, "1");
    docking_.setLocked(true);
  }
}

}  // namespace msm
