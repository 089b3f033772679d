#include "util/widgets/url_link.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>

namespace msm {

namespace {

// The pointer shows the request is under way, and comes back whatever happens.
class BusyPointer {
 public:
  BusyPointer() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyPointer() { QGuiApplication::restoreOverrideCursor(); }
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;
};

int buttonBits(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return UrlLink::LeftButtonBit;
    case Qt::RightButton:
      return UrlLink::RightButtonBit;
    case Qt::MiddleButton:
      return UrlLink::MiddleButtonBit;
    default:
      return 0;
  }
}

int shiftBits(Qt::KeyboardModifiers modifiers) {
  return (modifiers & Qt::ShiftModifier ? UrlLink::ShiftKeyBit : 0) |
         (modifiers & Qt::ControlModifier ? UrlLink::ControlKeyBit : 0) |
         (modifiers & Qt::AltModifier ? UrlLink::AltKeyBit : 0);
}

}  // namespace

QUrl addressToUrl(const QString& address) {
  if (address.isEmpty()) return {};
  // A scheme is at least two letters, so nothing here mistakes a path for one.
  const int colon = address.indexOf(':');
  if (colon >= 2) {
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.scheme().isEmpty()) return url;
  }
  return QUrl::fromLocalFile(QDir::current().absoluteFilePath(address));
}

OpenFailure describeOpenFailure(const QUrl& url, bool opened) {
  if (opened) return {};
  if (url.isEmpty()) return {1, "No address was given"};
  if (!url.isValid()) return {2, "The address is not valid"};
  return {3, "The desktop has no program that opens it"};
}

QString unableToLoadMessage(const QString& address, const OpenFailure& failure) {
  return "Unable to load '" + address + "' : " + failure.description + " (Error " +
         QString::number(failure.number) + ")";
}

UrlLink::UrlLink(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
  label_->setObjectName("lblURL");
  label_->setTextFormat(Qt::PlainText);
  label_->setMargin(0);
  label_->setIndent(0);
  // Only the size and the underline are the link's own; the face and its
  // width follow the window that places the link.
  QFont font;
  font.setPointSizeF(8.25);
  font.setUnderline(true);
  label_->setFont(font);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
  label_->setPalette(palette);
  label_->setCursor(Qt::PointingHandCursor);
  label_->installEventFilter(this);
  setText(QString());
  updateToolTip();
}

QString UrlLink::text() const { return label_->text(); }

void UrlLink::setText(const QString& text) {
  label_->setText(text);
  fitLabel();
}

void UrlLink::fitLabel() {
  const QFontMetrics metrics = label_->fontMetrics();
  label_->setGeometry(0, 0, metrics.horizontalAdvance(label_->text()), metrics.height());
}

void UrlLink::setUrl(const QString& url) {
  url_ = url;
  updateToolTip();
}

void UrlLink::setShowToolTip(bool show) {
  showToolTip_ = show;
  updateToolTip();
}

void UrlLink::updateToolTip() { label_->setToolTip(showToolTip_ ? url_ : QString()); }

void UrlLink::pressMouse(int buttons, int, int, int) {
  if (!(buttons & LeftButtonBit)) return;
  QString address = url_;
  bool cancel = false;
  emit goToUrl(address, cancel);
  if (cancel) return;
  const QUrl target = addressToUrl(address);
  bool opened = false;
  // What is no address at all is not handed on: the desktop would pass an
  // invalid one to whatever takes its scheme.
  if (target.isValid()) {
    BusyPointer busy;
    opened = QDesktopServices::openUrl(target);
  }
  if (opened) return;
  // Window-modal and answered by its button: the run goes on meanwhile.
  auto* box = new QMessageBox(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                              unableToLoadMessage(address, describeOpenFailure(target, false)),
                              QMessageBox::Ok, window());
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

bool UrlLink::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_ && event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    const QPoint at = press->position().toPoint();
    pressMouse(buttonBits(press->button()), shiftBits(press->modifiers()), at.x(), at.y());
    return true;
  }
  if (watched == label_ && event->type() == QEvent::FontChange) fitLabel();
  return QWidget::eventFilter(watched, event);
}

}  // namespace msm
