#pragma once
// Shapes, colours and helpers shared by the monitor window's two sources.
#include <QApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QRect>
#include <cstdint>

#include "util/widgets/look.h"

namespace msm::monitorlook {

inline constexpr int kMinHeightTw = 3570;
inline constexpr int kFooterHeightTw = 720;
inline constexpr uint32_t kLightGrey = 0x00D2D2D2;
inline constexpr uint32_t kFooterColour = 0x00300032;
inline constexpr uint32_t kWindowFrame = 0x00000000;  // the system's window-frame colour
inline const uint32_t kVspColours[6] = {0x00FF0000, 0x000000FF, 0x000080FF, 0x00808080, 0x00FF00FF, 0x0000C000};
inline const char* const kCaptureTip = "File name for Capture *If the name contain [PLAIN] all tags is remove.";
inline const char* const kMaxMinTip = "Maximized Windows";

inline QRect twRect(int l, int t, int w, int h) { return QRect(tw(l), tw(t), tw(w), tw(h)); }

template <class W>
W* place(W* w, int l, int t, int width, int height) {
  w->setGeometry(twRect(l, t, width, height));
  return w;
}

// The system's button face, the colour of a side that runs.
inline QColor buttonFace() { return QApplication::palette().color(QPalette::Button); }

// A container's own background, not handed down to the boxes and buttons on
// it (which keep their own faces).
inline void fillBackground(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

inline void setTextColour(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

inline QLabel* statusLabel(QWidget* parent) {
  auto* l = new QLabel("PORT CLOSE", parent);
  // At the top: the colour bar beneath covers the label's lower edge.
  l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  l->setFrameShape(QFrame::Box);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  setBackColor(l, vbColor(colours::lightRed));
  return l;
}

inline QFrame* paletteShape(QWidget* parent, uint32_t colour) {
  auto* f = new QFrame(parent);
  setBackColor(f, vbColor(colour));
  f->hide();
  return f;
}

// Keys that produce a character (Backspace, Enter and Escape included).
inline bool producesCharacter(const QKeyEvent* k) {
  return !k->text().isEmpty() || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Return ||
         k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape;
}

// Leaving a box counts when the focus goes to another control, or to another
// window of this program; not when it goes to another program or a menu.
inline bool leftForThisProgram(const QEvent* e) {
  const auto reason = static_cast<const QFocusEvent*>(e)->reason();
  if (reason == Qt::PopupFocusReason) return false;
  return reason != Qt::ActiveWindowFocusReason || QApplication::activeWindow() != nullptr;
}

}  // namespace msm::monitorlook
