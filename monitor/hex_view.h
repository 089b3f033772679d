#pragma once
// The hex view: the conversation as packets, a block each (core/packets.h,
// monitor/hex_dump.h). It holds the newest packets up to a number of bytes
// (the newest one whole, whatever its length) and draws only the lines in
// sight, made when they are drawn: under a flood, taking packets in costs a
// copy of the ones kept and painting costs a screenful.
//
// Main thread.
#include <QAbstractScrollArea>
#include <QColor>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/packets.h"
#include "monitor/byte_search.h"

namespace msm {

class HexView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit HexView(QWidget* parent = nullptr);

  // Packets in order; `deviceColour` for those bound for the application,
  // `applicationColour` for those bound for the device.
  void appendPackets(const std::vector<Packet>& packets, const QColor& deviceColour,
                     const QColor& applicationColour);
  void clearAll();
  // Room at the foot of the widget, below the lines, for a bar of controls.
  void setFootRoom(int pixels) { setViewportMargins(0, 0, 0, pixels); }
  // Counts the times the view was emptied: matches found before are gone.
  uint64_t clearings() const { return clearings_; }
  // Bytes held: the oldest packets go once the packets held pass it.
  void setLimit(uint64_t bytes);
  uint64_t limit() const { return limit_; }
  uint64_t heldBytes() const { return heldBytes_; }
  size_t packetCount() const { return blocks_.size(); }

  // The lines held, as they are drawn (header and data lines of each block).
  uint64_t lineCount() const;
  std::string lineText(uint64_t line) const;
  // The colour a line is drawn in: its packet's direction's.
  QColor lineColour(uint64_t line) const;
  // What is selected, one line of text each, LF between them.
  QString selectedText() const;

  // ---- search ----
  // A match: `length` bytes from `offset` in the packet numbered `serial`
  // (packets are numbered as they come, from 0, until the view is emptied).
  struct Match {
    uint64_t serial;
    size_t offset;
    size_t length;
    bool operator==(const Match& o) const {
      return serial == o.serial && offset == o.offset && length == o.length;
    }
  };
  // Where the pattern's bytes stand, packet by packet.
  std::vector<Match> find(const SearchPattern& pattern) const;
  // Marks these places, `current` (an index, or -1) more strongly, and
  // scrolls it into view when asked.
  void highlight(std::vector<Match> matches, int current, bool reveal);
  // The first line in sight, and how many are; true while the view follows
  // the newest packets.
  uint64_t topLine() const;
  int linesInSight() const;
  bool following() const { return follow_; }

 signals:
  // Packets came in (painted now), or the view was emptied.
  void contentChanged();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Block {
    uint64_t serial;
    Direction direction;
    QColor colour;
    std::string time;  // of its first byte, "HH:MM:SS.mmm"
    std::string bytes;
    uint64_t firstLine;  // its header's line, counted since the view was emptied
    int digits;          // of its offsets
    uint64_t lines() const;
  };
  static constexpr int kPaintMs = 16;

  void dropOldest();
  void refresh();
  void updateBars();
  // The block holding a line (counted since the view was emptied).
  const Block& blockOf(uint64_t absoluteLine) const;
  uint64_t firstHeldLine() const { return blocks_.empty() ? nextLine_ : blocks_.front().firstLine; }
  uint64_t lineAt(int y) const;
  int lineHeight() const;
  qreal charWidth() const;
  void selectAll();
  void copySelection() const;

  std::deque<Block> blocks_;
  uint64_t heldBytes_ = 0;
  uint64_t limit_ = 25000;
  uint64_t nextSerial_ = 0;
  uint64_t clearings_ = 0;
  int widestDigits_ = 4;  // of the offsets of any block since the view was emptied
  uint64_t nextLine_ = 0;
  bool follow_ = true;
  bool settingBars_ = false;
  uint64_t shownFirst_ = 0;  // the first line held when the bars were last set
  std::vector<Match> matches_;
  int current_ = -1;
  // Selected lines, counted since the view was emptied; none when anchor_ < 0.
  int64_t anchor_ = -1, cursor_ = -1;
  QTimer paintTimer_;
};

}  // namespace msm
