#pragma once
// Colours are given as BGR values (0x00BBGGRR) throughout the windows; these
// helpers turn them into Qt colours and keep a control's back colour readable,
// since handlers compare colours to decide what a side's state is.
#include <QColor>
#include <QWidget>
#include <cstdint>

namespace msm {

inline QColor vbColor(uint32_t bgr) {
  return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

// Twips to pixels: 15 twips to the pixel.
constexpr int tw(int twips) { return twips / 15; }

inline void setBackColor(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  p.setColor(QPalette::Button, c);
  p.setColor(QPalette::Base, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

inline QColor backColor(const QWidget* w) { return w->palette().color(QPalette::Window); }

namespace colours {
constexpr uint32_t black = 0x00000000;
constexpr uint32_t green = 0x0000FF00;
constexpr uint32_t red = 0x000000FF;
constexpr uint32_t lightGreen = 0x0080FF80;
constexpr uint32_t lightRed = 0x008080FF;
constexpr uint32_t blue = 0x00FF0000;
}  // namespace colours

}  // namespace msm
