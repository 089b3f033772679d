/*
 * Holds packets as blocks in a deque. Each block knows its first line, counted since the last
 * clearing, so any line can be found by binary search and formatted only when painted.
 * appendPackets and setLimit trim to the byte limit through dropOldest. updateBars then resets the
 * scroll ranges, and a single-shot timer repaints and emits contentChanged at most once per
 * interval. The selection is held as absolute lines and the matches as packet serials, so both
 * outlive the dropping of older blocks; follow_ keeps the newest line in sight until the user
 * scrolls away from the bottom.
 */
#include "monitor/hex_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "core/recorder.h"
#include "monitor/hex_dump.h"

namespace msm {

namespace {

const QColor kMatchColour(255, 230, 0);

}  // namespace

// A header plus one line per 16 bytes or part of 16; a packet of 0 bytes has only its header.
uint64_t HexView::Block::lines() const { return 1 + hexdump::lineCount(bytes.size()); }

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The fixed face takes the widget's own point size; turning kerning off keeps every character on
  // the column grid that charWidth gives.
  fixed.setPointSizeF(font().pointSizeF());
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setFixedPitch(true);
  fixed.setKerning(false);
  setFont(fixed);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // The timer is single-shot and is started only when idle, so a burst of appends costs one
  // repaint per kPaintMs.
  paintTimer_.setInterval(kPaintMs);
  paintTimer_.setSingleShot(true);
  connect(&paintTimer_, &QTimer::timeout, this, &HexView::refresh);
}

void HexView::appendPackets(const std::vector<Packet>& packets, const QColor& deviceColour,
                            const QColor& applicationColour) {
  if (packets.empty()) return;
  // Only the newest packets that the limit keeps are taken in (the last one
  // always).
  size_t from = packets.size();
  // Walks back from the newest packet, adding sizes until the next older one would pass the limit;
  // the newest is taken whatever its size. Example: with the limit at 25000 and three packets of
  // 10000, the last two are kept (20000) and from ends at 1.
  for (uint64_t kept = 0; from > 0; --from) {
    const uint64_t size = packets[from - 1].bytes.size();
    if (from < packets.size() && kept + size > limit_) break;
    kept += size;
  }
  // Skipped packets still use up serial numbers, so serials count every packet that came in.
  nextSerial_ += from;
  for (size_t i = from; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    Block b{nextSerial_++,
            p.direction,
            p.direction == Direction::ToApplication ? deviceColour : applicationColour,
            wallClockText(p.at),
            p.bytes,
            nextLine_,
            hexdump::offsetDigits(p.bytes.size())};
    nextLine_ += b.lines();
    heldBytes_ += b.bytes.size();
    widestDigits_ = std::max(widestDigits_, b.digits);
    blocks_.push_back(std::move(b));
  }
  // Blocks already held are then dropped, oldest first, to bring the total back under the limit.
  dropOldest();
  updateBars();
  if (!paintTimer_.isActive()) paintTimer_.start();
}

void HexView::clearAll() {
  blocks_.clear();
  heldBytes_ = 0;
  nextSerial_ = 0;
  nextLine_ = 0;
  shownFirst_ = 0;
  // clearings_ rises so that callers can tell their stored matches name packets no longer held;
  // serials restart at 0.
  ++clearings_;
  matches_.clear();
  current_ = -1;
  anchor_ = cursor_ = -1;
  follow_ = true;
  widestDigits_ = 4;
  updateBars();
  if (!paintTimer_.isActive()) paintTimer_.start();
}

void HexView::setLimit(uint64_t bytes) {
  limit_ = bytes;
  dropOldest();
  updateBars();
  if (!paintTimer_.isActive()) paintTimer_.start();
}

void HexView::dropOldest() {
  // At least one block always stays, even when that block alone is over the limit.
  while (blocks_.size() > 1 && heldBytes_ > limit_) {
    heldBytes_ -= blocks_.front().bytes.size();
    blocks_.pop_front();
  }
  // A selection keeps what is still held of it.
  const auto first = int64_t(firstHeldLine());
  // A selection lying wholly in dropped lines is removed; one that is partly dropped is clamped to
  // the first held line.
  if (anchor_ >= 0 && std::max(anchor_, cursor_) < first) anchor_ = cursor_ = -1;
  if (anchor_ >= 0) {
    anchor_ = std::max(anchor_, first);
    cursor_ = std::max(cursor_, first);
  }
}

void HexView::refresh() {
  paintTimer_.stop();
  viewport()->update();
  emit contentChanged();
}

uint64_t HexView::lineCount() const { return nextLine_ - firstHeldLine(); }

int HexView::lineHeight() const { return fontMetrics().lineSpacing(); }

// Every character of a fixed-pitch face is as wide as '0', though not a
// whole number of pixels (a condensed face): columns are placed by it.
qreal HexView::charWidth() const { return QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0')); }

// At least 1, even when the viewport is shorter than a line.
int HexView::linesInSight() const { return std::max(1, viewport()->height() / lineHeight()); }

uint64_t HexView::topLine() const { return uint64_t(verticalScrollBar()->value()); }

void HexView::updateBars() {
  // settingBars_ tells scrollContentsBy that the value changes below are not the user's, so
  // follow_ is left as it is.
  settingBars_ = true;
  QScrollBar* bar = verticalScrollBar();
  const int sight = linesInSight();
  const auto most = int(std::min<uint64_t>(std::max<int64_t>(0, int64_t(lineCount()) - sight), INT32_MAX));
  // Lines dropped at the top: the view keeps showing the same lines.
  const int dropped = int(std::min<uint64_t>(firstHeldLine() - shownFirst_, INT32_MAX));
  const int value = follow_ ? most : std::clamp(bar->value() - dropped, 0, most);
  shownFirst_ = firstHeldLine();
  bar->setRange(0, most);
  bar->setPageStep(sight);
  bar->setSingleStep(1);
  bar->setValue(value);
  const int widest = int(hexdump::charColumn(hexdump::kBytesPerLine, widestDigits_));
  QScrollBar* across = horizontalScrollBar();
  // Horizontal range: the widest line in use plus two characters' room, minus the viewport's
  // width; 0 when everything fits.
  across->setRange(0, std::max(0, int(std::ceil((widest + 2) * charWidth())) - viewport()->width()));
  across->setPageStep(viewport()->width());
  across->setSingleStep(int(std::ceil(charWidth())));
  settingBars_ = false;
}

void HexView::scrollContentsBy(int, int) {
  // What the bars follow is painted with the next refresh.
  if (settingBars_) return;
  // A scroll by the user resumes following only when it reaches the bottom.
  follow_ = verticalScrollBar()->value() == verticalScrollBar()->maximum();
  viewport()->update();
}

void HexView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  updateBars();
}

// Precondition: blocks_ is not empty and the line is at or after the first block's header; callers
// check against lineCount or nextLine_ first.
const HexView::Block& HexView::blockOf(uint64_t absoluteLine) const {
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), absoluteLine,
                             [](uint64_t line, const Block& b) { return line < b.firstLine; });
  return *(it - 1);
}

// This line is counted from the first held line, unlike the absolute lines that blockOf and the
// selection use.
std::string HexView::lineText(uint64_t line) const {
  if (line >= lineCount()) return {};
  const uint64_t absolute = firstHeldLine() + line;
  const Block& b = blockOf(absolute);
  const uint64_t k = absolute - b.firstLine;
  if (k == 0) return hexdump::header(b.time, b.direction, b.bytes.size());
  const size_t offset = size_t(k - 1) * hexdump::kBytesPerLine;
  return hexdump::line(std::string_view(b.bytes).substr(offset, hexdump::kBytesPerLine), offset, b.digits);
}

QColor HexView::lineColour(uint64_t line) const {
  if (line >= lineCount()) return {};
  return blockOf(firstHeldLine() + line).colour;
}

QString HexView::selectedText() const {
  if (anchor_ < 0) return {};
  const int64_t first = std::min(anchor_, cursor_), last = std::max(anchor_, cursor_);
  QString text;
  // Selection lines are absolute, so each is turned back into a held line before formatting; lines
  // are joined by LF, with none after the last.
  for (int64_t line = first; line <= last && uint64_t(line) < nextLine_; ++line) {
    if (line > first) text += QLatin1Char('\n');
    text += QString::fromLatin1(lineText(uint64_t(line) - firstHeldLine()));
  }
  return text;
}

void HexView::selectAll() {
  if (blocks_.empty()) return;
  anchor_ = int64_t(firstHeldLine());
  cursor_ = int64_t(nextLine_) - 1;
  viewport()->update();
}

void HexView::copySelection() const {
  if (anchor_ >= 0) QApplication::clipboard()->setText(selectedText());
}

std::vector<HexView::Match> HexView::find(const SearchPattern& pattern) const {
  std::vector<Match> found;
  for (const Block& b : blocks_)
    for (size_t at : findAll(b.bytes, pattern)) found.push_back({b.serial, at, pattern.bytes.size()});
  return found;
}

void HexView::highlight(std::vector<Match> matches, int current, bool reveal) {
  matches_ = std::move(matches);
  current_ = current;
  if (reveal && current >= 0 && size_t(current) < matches_.size()) {
    const Match& m = matches_[size_t(current)];
    // A match whose packet has been dropped is not scrolled to.
    auto it =
        std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.serial == m.serial; });
    if (it != blocks_.end()) {
      // The held line of the data row that holds the match's first byte.
      const uint64_t line = it->firstLine + 1 + m.offset / hexdump::kBytesPerLine - firstHeldLine();
      const uint64_t top = topLine();
      if (line < top || line >= top + uint64_t(linesInSight())) {
        // The bars are brought up to date before the value is set, and the line is put about
        // mid-view.
        updateBars();
        follow_ = false;
        verticalScrollBar()->setValue(int(std::max<int64_t>(0, int64_t(line) - linesInSight() / 2)));
      }
    }
  }
  viewport()->update();
}

uint64_t HexView::lineAt(int y) const {
  // Turns a y in the viewport into an absolute line: a y above the top gives the top line, and a y
  // below the end gives the last line.
  const uint64_t line = firstHeldLine() + topLine() + uint64_t(std::max(0, y) / lineHeight());
  return std::min(line, nextLine_ > 0 ? nextLine_ - 1 : 0);
}

void HexView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const int height = lineHeight();
  const qreal width = charWidth();
  const int ascent = fontMetrics().ascent();
  const qreal left = 4 - horizontalScrollBar()->value();
  const QPalette& colours = palette();
  QFont bold = font();
  bold.setBold(true);
  // With no selection, first -1 and last -2 make no line count as selected.
  const int64_t selFirst = anchor_ < 0 ? -1 : std::min(anchor_, cursor_);
  const int64_t selLast = anchor_ < 0 ? -2 : std::max(anchor_, cursor_);
  const uint64_t top = firstHeldLine() + topLine();
  // Goes one row past linesInSight so that a partly visible bottom line is drawn too.
  for (int row = 0; row <= linesInSight(); ++row) {
    const uint64_t line = top + uint64_t(row);
    if (line >= nextLine_) break;
    const Block& b = blockOf(line);
    const uint64_t k = line - b.firstLine;
    const int y = row * height;
    const bool selected = int64_t(line) >= selFirst && int64_t(line) <= selLast;
    if (selected) painter.fillRect(0, y, viewport()->width(), height, colours.color(QPalette::Highlight));
    QColor ink = selected ? colours.color(QPalette::HighlightedText) : b.colour;
    if (k == 0) {
      // A thin rule between packets.
      if (line > firstHeldLine())
        painter.fillRect(0, y, viewport()->width(), 1, colours.color(QPalette::Mid));
      painter.setFont(bold);
      painter.setPen(ink);
      painter.drawText(QPointF(left, y + ascent),
                       QString::fromLatin1(hexdump::header(b.time, b.direction, b.bytes.size())));
      painter.setFont(font());
      continue;
    }
    const size_t offset = size_t(k - 1) * hexdump::kBytesPerLine;
    const size_t count = std::min(hexdump::kBytesPerLine, b.bytes.size() - offset);
    // Matches in this line: the first one ending after its start, onwards.
    auto m = std::lower_bound(matches_.begin(), matches_.end(), std::make_pair(b.serial, offset),
                              [](const Match& a, const std::pair<uint64_t, size_t>& at) {
                                // Because the matches are sorted, lower_bound skips those in
                                // earlier packets and those ending at or before this line's first
                                // byte.
                                return a.serial < at.first ||
                                       (a.serial == at.first && a.offset + a.length <= at.second);
                              });
    // Stops at the first match of a later packet, or at one starting past this line's last byte.
    for (; m != matches_.end() && m->serial == b.serial && m->offset < offset + count; ++m) {
      const bool current = current_ >= 0 && m - matches_.begin() == current_;
      const QColor fill = current ? colours.color(QPalette::Highlight) : kMatchColour;
      const size_t from = std::max(m->offset, offset) - offset;
      const size_t to = std::min(m->offset + m->length, offset + count) - offset;
      for (size_t i = from; i < to; ++i) {
        // The blank after a byte is marked too while the match goes on.
        const int cells = i + 1 < to ? (i == 7 ? 4 : 3) : 2;
        painter.fillRect(
            QRectF(left + qreal(hexdump::hexColumn(i, b.digits)) * width, y, cells * width, height), fill);
        painter.fillRect(QRectF(left + qreal(hexdump::charColumn(i, b.digits)) * width, y, width, height),
                         fill);
      }
    }
    // The text is drawn last so it stands on top of the selection and match fills.
    painter.setPen(ink);
    painter.drawText(QPointF(left, y + ascent),
                     QString::fromLatin1(
                         hexdump::line(std::string_view(b.bytes).substr(offset, count), offset, b.digits)));
  }
}

void HexView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || blocks_.empty()) return QAbstractScrollArea::mousePressEvent(e);
  const auto line = int64_t(lineAt(e->position().toPoint().y()));
  // Shift extends a selection from its existing anchor; otherwise a press starts a new one-line
  // selection.
  if (!(e->modifiers() & Qt::ShiftModifier) || anchor_ < 0) anchor_ = line;
  cursor_ = line;
  viewport()->update();
}

void HexView::mouseMoveEvent(QMouseEvent* e) {
  // Dragging moves only the cursor end of a selection that a press started.
  if (!(e->buttons() & Qt::LeftButton) || anchor_ < 0) return QAbstractScrollArea::mouseMoveEvent(e);
  cursor_ = int64_t(lineAt(e->position().toPoint().y()));
  viewport()->update();
}

void HexView::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Copy)) {
    copySelection();
    return;
  }
  if (e->matches(QKeySequence::SelectAll)) {
    selectAll();
    return;
  }
  if (e->key() == Qt::Key_End || e->key() == Qt::Key_Home) {
    QScrollBar* bar = verticalScrollBar();
    // Setting the value goes through scrollContentsBy, so End resumes following and Home stops it
    // unless everything fits.
    bar->setValue(e->key() == Qt::Key_End ? bar->maximum() : 0);
    return;
  }
  QAbstractScrollArea::keyPressEvent(e);
}

void HexView::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = new QMenu(this);
  // popup returns at once, so the menu deletes itself once it is closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy = menu->addAction("Copy", this, [this] { copySelection(); });
  copy->setEnabled(anchor_ >= 0);
  menu->addAction("Select All", this, &HexView::selectAll);
  menu->popup(e->globalPos());
}

}  // namespace msm
