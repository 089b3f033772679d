/*
 * Draws the program's SVG pictures from the ":/art" resource folder, registering that resource
 * once before first use. The registration is a one-time static run on the first call to any
 * function here. picture renders one file onto a transparent pixmap sized for the screen's pixel
 * ratio. setPicture and setFace size the picture to their widget, and setFace also moves the
 * button's caption to its accessible name.
 */
#include "util/widgets/artwork.h"

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>

// Resources of a static library must be registered by hand; outside any
// namespace, as the macro requires.
static void registerArtwork() { Q_INIT_RESOURCE(artwork); }

namespace msm::art {

namespace {

constexpr int kFaceMargin = 2;  // the button's frame on each side

void ensureRegistered() {
  // A function-local static runs its initializer only once, so the resource is registered on the
  // first call and never again.
  static const bool done = [] {
    registerArtwork();
    return true;
  }();
  (void)done;
}

// Before a QApplication exists there is no screen ratio, so 1.0 is used.
qreal screenRatio() { return qApp ? qApp->devicePixelRatio() : 1.0; }

}  // namespace

QStringList names() {
  ensureRegistered();
  QStringList result;
  for (const QString& file : QDir(":/art").entryList({"*.svg"}, QDir::Files, QDir::Name))
    result << file.chopped(4);
  return result;
}

QPixmap picture(const QString& name, const QSize& size) {
  ensureRegistered();
  // An empty size returns a null pixmap before any file is loaded.
  if (size.isEmpty()) return {};
  QSvgRenderer renderer(QString(":/art/%1.svg").arg(name));
  if (!renderer.isValid()) return {};
  const qreal ratio = screenRatio();
  // The pixmap has the physical size and is drawn in logical units: 16x16 at ratio 2 gives 32x32
  // pixels.
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
}

void setPicture(QLabel* label, const QString& name) { label->setPixmap(picture(name, label->size())); }

void setFace(QAbstractButton* button, const QString& name) {
  // Two pixels off each side: a 24x24 button gets a 20x20 face.
  const QSize inside = button->size() - QSize(2 * kFaceMargin, 2 * kFaceMargin);
  const QPixmap face = picture(name, inside);
  if (face.isNull()) return;
  // The caption moves only when there is one, so a second setFace keeps the accessible name set by
  // the first.
  if (!button->text().isEmpty()) {
    button->setAccessibleName(button->text());
    button->setText(QString());
  }
  button->setIcon(QIcon(face));
  button->setIconSize(inside);
}

}  // namespace msm::art
