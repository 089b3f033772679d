#include "monitor/traffic_display.h"

#include <QElapsedTimer>
#include <QFont>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <algorithm>

namespace msm {

WidgetLines::Step WidgetLines::step(char c) {
  if (c == '\n' && lastWasCR_) {
    lastWasCR_ = false;
    return Skip;
  }
  lastWasCR_ = c == '\r';
  if (c == '\r' || c == '\n') {
    lineLength_ = 0;
    return Break;
  }
  if (lineLength_ >= kLength) {
    lineLength_ = 1;
    return BreakThenChar;
  }
  ++lineLength_;
  return Char;
}

std::vector<size_t> widgetPositions(std::string_view text, const std::vector<size_t>& sortedPlaces) {
  std::vector<size_t> positions;
  positions.reserve(sortedPlaces.size());
  WidgetLines lines;
  size_t at = 0, position = 0;
  for (size_t place : sortedPlaces) {
    for (; at < place && at < text.size(); ++at) position += size_t(WidgetLines::width(lines.step(text[at])));
    positions.push_back(position);
  }
  return positions;
}

TrafficDisplay::TrafficDisplay(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAnywhere);
  // A bar that comes and goes on every clear would re-lay the whole text twice.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Traffic is Latin-1 and wants no ligatures: without the shaper a new
  // screenful costs about a third less to lay out. Only this attribute is
  // set, so the rest of the font still follows the window's.
  QFont unshaped;
  unshaped.setStyleStrategy(QFont::PreferNoShaping);
  setFont(unshaped);
  paintTimer_.setInterval(kPaintMs);
  paintTimer_.setSingleShot(true);
  connect(&paintTimer_, &QTimer::timeout, this, &TrafficDisplay::flushPending);
}

void TrafficDisplay::clearAll() {
  length_ = 0;
  pieces_.clear();
  rendered_ = 0;
  text_.clear();
  runs_.clear();
  painted_ = 0;
  clearDocument_ = true;
  ++clearings_;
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
                                 const QColor& colour, msm::Direction direction) {
  if (renderedLength <= 0) return;
  pieces_.push_back({std::move(stamp), std::string(chunk), std::move(table), colour, direction});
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
  if (rendered_ == pieces_.size()) return;
  std::string rendered;
  for (; rendered_ < pieces_.size(); ++rendered_) {
    Piece& p = pieces_[rendered_];
    p.textStart = text_.size();
    rendered = p.stamp;
    msm::renderChunk(rendered, *p.table, p.chunk);
    addRun(rendered, p.colour);
  }
}

QString TrafficDisplay::forWidget(std::string_view run) {
  QString s(qsizetype(run.size() + run.size() / WidgetLines::kLength + 1), Qt::Uninitialized);
  QChar* out = s.data();
  for (char c : run) {
    switch (lines_.step(c)) {
      case WidgetLines::Skip:
        break;
      case WidgetLines::Break:
        *out++ = QChar::ParagraphSeparator;
        break;
      case WidgetLines::BreakThenChar:
        *out++ = QChar::ParagraphSeparator;
        *out++ = QChar(uchar(c));
        break;
      case WidgetLines::Char:
        *out++ = QChar(uchar(c));
        break;
    }
  }
  s.truncate(qsizetype(out - s.data()));
  return s;
}

void TrafficDisplay::flushPending() {
  paintTimer_.stop();
  materialize();
  QElapsedTimer cost;
  cost.start();
  const bool cleared = clearDocument_;
  if (clearDocument_) {
    document()->clear();
    clearDocument_ = false;
    lines_ = WidgetLines();
  }
  if (painted_ >= runs_.size()) {
    if (cleared) emit contentChanged();
    return;
  }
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
  emit contentChanged();
}

std::vector<TrafficDisplay::Span> TrafficDisplay::findText(const msm::SearchPattern& pattern) const {
  std::vector<Span> spans;
  for (size_t at : msm::findAll(text(), pattern)) spans.push_back({at, at + pattern.bytes.size()});
  return spans;
}

std::vector<TrafficDisplay::Span> TrafficDisplay::findBytes(const msm::SearchPattern& pattern) const {
  materialize();
  std::vector<Span> spans;
  std::string bytes;
  for (size_t first = 0, end; first < pieces_.size(); first = end) {
    // The bytes of one direction, as long as it lasts.
    bytes.clear();
    for (end = first; end < pieces_.size() && pieces_[end].direction == pieces_[first].direction; ++end)
      bytes += pieces_[end].chunk;
    // Byte positions to text positions in one walk, matches coming in order:
    // `place` is where the byte at (piece, pieceByte) is shown.
    size_t piece = first, pieceByte = 0, byte = 0, place = 0;
    auto startOfPiece = [&] {
      for (; piece < end && pieceByte == pieces_[piece].chunk.size(); ++piece) pieceByte = 0;
      if (piece < end && pieceByte == 0) place = pieces_[piece].textStart + pieces_[piece].stamp.size();
    };
    auto shownLength = [&] { return pieces_[piece].table->length[uint8_t(pieces_[piece].chunk[pieceByte])]; };
    auto seek = [&](size_t target) {
      for (; byte < target; ++byte) {
        place += shownLength();
        if (++pieceByte == pieces_[piece].chunk.size()) startOfPiece();
      }
    };
    startOfPiece();
    for (size_t at : msm::findAll(bytes, pattern)) {
      seek(at);
      const size_t start = place;
      seek(at + pattern.bytes.size() - 1);
      spans.push_back({start, place + shownLength()});
    }
  }
  return spans;
}

void TrafficDisplay::highlight(const std::vector<Span>& spans, int current, bool reveal) {
  if (clearDocument_ || painted_ < runs().size()) flushPending();
  // Each mark is a cursor the document keeps up to date on every edit: the
  // ones around the current match (the newest without one) are marked.
  const size_t count = spans.size();
  const size_t middle = current >= 0 && size_t(current) < count ? size_t(current) : count;
  const size_t first =
      middle > kMostMarked / 2 ? std::min(middle - kMostMarked / 2, count - std::min(count, kMostMarked)) : 0;
  const size_t last = std::min(count, first + kMostMarked);
  std::vector<size_t> places;
  places.reserve((last - first) * 2);
  for (size_t i = first; i < last; ++i) {
    places.push_back(spans[i].start);
    places.push_back(spans[i].end);
  }
  const std::vector<size_t> positions = widgetPositions(text_, places);
  QList<QTextEdit::ExtraSelection> selections;
  selections.reserve(qsizetype(last - first));
  const QPalette& colours = palette();
  QTextCursor currentCursor;
  for (size_t i = first; i < last; ++i) {
    QTextEdit::ExtraSelection s;
    s.cursor = QTextCursor(document());
    s.cursor.setPosition(int(positions[2 * (i - first)]));
    s.cursor.setPosition(int(positions[2 * (i - first) + 1]), QTextCursor::KeepAnchor);
    if (int(i) == current) {
      currentCursor = s.cursor;
      s.format.setBackground(colours.color(QPalette::Highlight));
      s.format.setForeground(colours.color(QPalette::HighlightedText));
    } else {
      s.format.setBackground(QColor(255, 230, 0));
    }
    selections.push_back(s);
  }
  setExtraSelections(selections);
  if (reveal && !currentCursor.isNull()) {
    // The caret goes there, so the view shows it; new traffic brings the
    // view back to the end.
    setTextCursor(currentCursor);
    ensureCursorVisible();
  }
}

void TrafficDisplay::mouseDoubleClickEvent(QMouseEvent* e) {
  QPlainTextEdit::mouseDoubleClickEvent(e);
  emit doubleClicked();
}

}  // namespace msm
