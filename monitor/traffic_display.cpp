#include "monitor/traffic_display.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

TrafficDisplay::TrafficDisplay(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAnywhere);
  // A bar that comes and goes on every clear would re-lay the whole text twice.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  paintTimer_.setInterval(kPaintMs);
  paintTimer_.setSingleShot(true);
  connect(&paintTimer_, &QTimer::timeout, this, &TrafficDisplay::flushPending);
}

void TrafficDisplay::clearAll() {
  length_ = 0;
  unrendered_.clear();
  text_.clear();
  runs_.clear();
  painted_ = 0;
  clearDocument_ = true;
  if (!paintTimer_.isActive()) paintTimer_.start();
}

void TrafficDisplay::appendRun(const std::string& run, const QColor& colour) {
  if (run.empty()) return;
  materialize();
  addRun(run, colour);
  length_ += int64_t(run.size());
  if (!paintTimer_.isActive()) paintTimer_.start();
}

void TrafficDisplay::appendChunk(std::string stamp, std::string_view chunk,
                                 std::shared_ptr<const msm::RenderTable> table, int64_t renderedLength,
                                 const QColor& colour) {
  if (renderedLength <= 0) return;
  unrendered_.push_back({std::move(stamp), std::string(chunk), std::move(table), colour});
  length_ += renderedLength;
  if (!paintTimer_.isActive()) paintTimer_.start();
}

void TrafficDisplay::addRun(std::string_view run, const QColor& colour) const {
  const size_t start = text_.size();
  text_ += run;
  // Runs refer to text_: the bytes are kept once.
  if (!runs_.empty() && runs_.back().colour == colour && runs_.size() > painted_)
    runs_.back().length += run.size();
  else
    runs_.push_back({start, run.size(), colour});
}

void TrafficDisplay::materialize() const {
  if (unrendered_.empty()) return;
  std::string rendered;
  for (Unrendered& u : unrendered_) {
    rendered = std::move(u.stamp);
    msm::renderChunk(rendered, *u.table, u.chunk);
    addRun(rendered, u.colour);
  }
  unrendered_.clear();
}

// The widget shows a line break for CR LF, a lone CR or a lone LF; the
// logical text keeps the bytes as they came. A run of text without breaks
// is cut into widget paragraphs of at most kWidgetLine characters: the
// widget lays a changed paragraph out whole, and traffic rendered without
// line breaks would otherwise make every paint re-lay the entire screen.
QString TrafficDisplay::forWidget(std::string_view run) {
  QString s(qsizetype(run.size() + run.size() / kWidgetLine + 1), Qt::Uninitialized);
  QChar* out = s.data();
  for (char c : run) {
    if (c == '\n' && lastWasCR_) {
      lastWasCR_ = false;
      continue;
    }
    lastWasCR_ = c == '\r';
    if (c == '\r' || c == '\n' || lineLength_ >= kWidgetLine) {
      *out++ = QChar::ParagraphSeparator;
      lineLength_ = 0;
      if (c == '\r' || c == '\n') continue;
    }
    *out++ = QChar(uchar(c));
    ++lineLength_;
  }
  s.truncate(qsizetype(out - s.data()));
  return s;
}

void TrafficDisplay::flushPending() {
  paintTimer_.stop();
  materialize();
  QElapsedTimer cost;
  cost.start();
  if (clearDocument_) {
    document()->clear();
    clearDocument_ = false;
    lineLength_ = 0;
    lastWasCR_ = false;
  }
  if (painted_ >= runs_.size()) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (; painted_ < runs_.size(); ++painted_) {
    QTextCharFormat format;
    format.setForeground(runs_[painted_].colour);
    const Run& run = runs_[painted_];
    cursor.insertText(forWidget(std::string_view(text_).substr(run.start, run.length)), format);
  }
  cursor.endEditBlock();
  setTextCursor(cursor);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  // Under a flood, painting takes at most about a ninth of the time: the
  // next paint waits eight times as long as this one took.
  paintTimer_.setInterval(int(std::clamp<qint64>(cost.elapsed() * 8, kPaintMs, 500)));
}

void TrafficDisplay::mouseDoubleClickEvent(QMouseEvent* e) {
  QPlainTextEdit::mouseDoubleClickEvent(e);
  emit doubleClicked();
}
