#include "monitor/traffic_display.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

TrafficDisplay::TrafficDisplay(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAnywhere);
  // One refresh of a 60 Hz screen.
  paintTimer_.setInterval(16);
  paintTimer_.setSingleShot(true);
  connect(&paintTimer_, &QTimer::timeout, this, &TrafficDisplay::flushPending);
}

void TrafficDisplay::clearAll() {
  text_.clear();
  runs_.clear();
  painted_ = 0;
  clearDocument_ = true;
  if (!paintTimer_.isActive()) paintTimer_.start();
}

void TrafficDisplay::appendRun(const std::string& run, const QColor& colour) {
  if (run.empty()) return;
  text_ += run;
  if (!runs_.empty() && runs_.back().colour == colour && runs_.size() > painted_)
    runs_.back().text += run;
  else
    runs_.push_back({run, colour});
  if (!paintTimer_.isActive()) paintTimer_.start();
}

// The widget shows a line break for CR LF, a lone CR or a lone LF; the
// logical text keeps the bytes as they came.
static QString forWidget(const std::string& run) {
  QString s;
  s.reserve(int(run.size()));
  for (size_t i = 0; i < run.size(); ++i) {
    char c = run[i];
    if (c == '\r') {
      if (i + 1 < run.size() && run[i + 1] == '\n') ++i;
      s.append(QChar::ParagraphSeparator);
    } else if (c == '\n') {
      s.append(QChar::ParagraphSeparator);
    } else {
      s.append(QChar(uchar(c)));
    }
  }
  return s;
}

void TrafficDisplay::flushPending() {
  paintTimer_.stop();
  if (clearDocument_) {
    document()->clear();
    clearDocument_ = false;
  }
  if (painted_ >= runs_.size()) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (; painted_ < runs_.size(); ++painted_) {
    QTextCharFormat format;
    format.setForeground(runs_[painted_].colour);
    cursor.insertText(forWidget(runs_[painted_].text), format);
  }
  cursor.endEditBlock();
  setTextCursor(cursor);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TrafficDisplay::mouseDoubleClickEvent(QMouseEvent* e) {
  QPlainTextEdit::mouseDoubleClickEvent(e);
  emit doubleClicked();
}
