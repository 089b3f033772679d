/*
 * Shows the device port's four modem input lines as small round lamps, each with a label.
 * InputLamps builds one InputLamp per line, listens for the engine's controlLinesChanged signal
 * and pushes each line's optional state into its lamp. A lamp repaints and rewrites its tooltip
 * only when its state changes; no value means the state is unknown.
 */
#include "monitor/input_lamps.h"

#include <QHBoxLayout>
#include <QPainter>

#include "core/engine.h"

namespace msm {

namespace {

// Lit, unlit and unknown, and the labels beside them on the dark backdrop.
const QColor kLit(40, 230, 40);
const QColor kUnlit(20, 70, 20);
const QColor kUnknown(128, 128, 128);
const QColor kLabel(Qt::white);
const QColor kUnknownLabel(160, 160, 160);
constexpr int kDot = 8;
constexpr int kSpace = 3;

QFont lampFont(const QWidget* w) {
  QFont f = w->font();
  f.setPointSizeF(f.pointSizeF() * 0.8);
  f.setBold(true);
  return f;
}

}  // namespace

InputLamp::InputLamp(const char* line, const char* meaning, QWidget* parent)
    : QWidget(parent), line_(QString::fromLatin1(line)), meaning_(QString::fromLatin1(meaning)) {
  setObjectName(QStringLiteral("LAMP_") + line_);
  // The lamp starts unknown; its empty tooltip lets this first call go through even though state_
  // already holds no value.
  setState(std::nullopt);
}

void InputLamp::setState(std::optional<bool> state) {
  const bool first = toolTip().isEmpty();
  // An empty tooltip marks the first call; after that, an unchanged state costs nothing.
  if (!first && state == state_) return;
  state_ = state;
  setToolTip(QStringLiteral("%1 (%2): %3")
                 .arg(meaning_, line_,
                      !state ? QStringLiteral("unknown (the device port is not open, or has no modem lines)")
                      : *state ? QStringLiteral("on")
                               : QStringLiteral("off")));
  update();
}

QSize InputLamp::sizeHint() const {
  const QFontMetrics metrics(lampFont(this));
  // Room for the dot, a gap and the label in the smaller bold font; as tall as the taller of the
  // dot and the text.
  return QSize(kDot + kSpace + metrics.horizontalAdvance(line_), std::max(kDot, metrics.height()));
}

void InputLamp::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The dot is shifted half a pixel and made one pixel smaller, so its 1-pixel outline falls on
  // whole pixels and stays inside the 8-pixel square.
  const QRectF dot(0.5, (height() - kDot) / 2.0 + 0.5, kDot - 1, kDot - 1);
  painter.setPen(QPen(QColor(0, 0, 0, 160), 1));
  painter.setBrush(!state_ ? kUnknown : *state_ ? kLit : kUnlit);
  painter.drawEllipse(dot);
  painter.setFont(lampFont(this));
  painter.setPen(state_ ? kLabel : kUnknownLabel);
  painter.drawText(QRect(kDot + kSpace, 0, width() - kDot - kSpace, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   line_);
}

InputLamps::InputLamps(const Engine& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  setObjectName(QStringLiteral("LAMPS"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // The stretch placed first pushes the lamps to the right end of the row.
  row->addStretch();
  const std::pair<const char*, const char*> lines[4] = {
      {"CTS", "Clear to Send"}, {"DSR", "Data Set Ready"}, {"DCD", "Data Carrier Detect"}, {"RI", "Ring Indicator"}};
  // lines must hold an entry for each lamp, and its order sets which line each index of lamps_
  // shows, as showLines relies on.
  for (size_t i = 0; i < lamps_.size(); ++i) {
    lamps_[i] = new InputLamp(lines[i].first, lines[i].second, this);
    row->addWidget(lamps_[i]);
  }
  connect(&engine, &Engine::controlLinesChanged, this, &InputLamps::showLines);
  // Shows the current state at once instead of waiting for the first change.
  showLines();
}

void InputLamps::showLines() {
  const ControlLines& now = engine_.controlLines();
  // The order matches the lines table: CTS, DSR, DCD, RI.
  lamps_[0]->setState(now.cts);
  lamps_[1]->setState(now.dsr);
  lamps_[2]->setState(now.dcd);
  lamps_[3]->setState(now.ri);
}

}  // namespace msm
