#pragma once
// The traffic display. Text arrives in coloured runs, often thousands a
// second; runs are collected and painted at most once per screen refresh, so
// the bridge never waits on layout. The logical text (what length() and
// text() report) is exact at every moment.
#include <QColor>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/recorder.h"
#include "monitor/byte_search.h"

namespace msm {

// How the widget breaks the logical text into lines: a break for CR LF, a
// lone CR or a lone LF, and one after every kLength characters without one
// (the widget lays a changed paragraph out whole, and traffic rendered
// without line breaks would otherwise make every paint re-lay the entire
// screen). The logical text keeps the bytes as they came.
class WidgetLines {
 public:
  static constexpr int kLength = 1024;
  // What character c becomes in the widget: Skip (the LF of a CR LF),
  // Break, Char, or BreakThenChar.
  enum Step { Skip, Break, Char, BreakThenChar };
  Step step(char c);
  // Widget characters a step takes.
  static int width(Step s) { return s == Skip ? 0 : s == BreakThenChar ? 2 : 1; }

 private:
  int lineLength_ = 0;      // characters since the last break
  bool lastWasCR_ = false;  // a CR LF split over two runs is one break
};

// Positions in the widget's document of the given places of the logical
// text (sorted, each at most text.size()), the text shown from its start.
std::vector<size_t> widgetPositions(std::string_view text, const std::vector<size_t>& sortedPlaces);

class TrafficDisplay : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TrafficDisplay(QWidget* parent = nullptr);

  // Length of the whole text, in characters (bytes).
  int64_t length() const { return length_; }
  // The whole text as 8-bit characters.
  const std::string& text() const {
    materialize();
    return text_;
  }
  // Replaces the whole text by an empty text.
  void clearAll();
  // Appends one run at the end in a colour and keeps the end in view.
  void appendRun(const std::string& run, const QColor& colour);
  // The same for a chunk of a direction still to be rendered through table
  // (renderedLength is what it will take, stamp included). It is rendered
  // only if it is still in the display when the display is painted or
  // read: under a flood most chunks are cleared away before anyone could
  // see them.
  void appendChunk(std::string stamp, std::string_view chunk, std::shared_ptr<const msm::RenderTable> table,
                   int64_t renderedLength, const QColor& colour,
                   msm::Direction direction = msm::Direction::ToApplication);
  // Paints what is pending now (tests and shutdown use it).
  void flushPending();
  // Each run still shown, oldest first: where it stands in text() and its colour.
  struct Run {
    size_t start;
    size_t length;
    QColor colour;
  };
  const std::vector<Run>& runs() const {
    materialize();
    return runs_;
  }

  // Room at the foot of the widget, below the text, for a bar of controls.
  void setFootRoom(int pixels) { setViewportMargins(0, 0, 0, pixels); }

  // ---- search ----
  // A place in text(): [start, end).
  struct Span {
    size_t start;
    size_t end;
    bool operator==(const Span& o) const { return start == o.start && end == o.end; }
  };
  // Where a text pattern stands in the text as shown.
  std::vector<Span> findText(const msm::SearchPattern& pattern) const;
  // Where the bytes of a pattern passed, within one direction, each match
  // being the text those bytes are shown as (a stamp between two of them
  // included).
  std::vector<Span> findBytes(const msm::SearchPattern& pattern) const;
  // Marks these places (what is pending painted first; a thousand of them at
  // most, around the current one), `current` (an index, or -1) more
  // strongly, and scrolls it into view when asked.
  void highlight(const std::vector<Span>& spans, int current, bool reveal);
  // Counts the times the display was emptied: places found before the last
  // one are gone.
  uint64_t clearings() const { return clearings_; }

 signals:
  void doubleClicked();
  // Something new was painted, or the display was emptied.
  void contentChanged();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  static constexpr int kPaintMs = 16;  // one refresh of a 60 Hz screen
  static constexpr size_t kMostMarked = 1000;
  QString forWidget(std::string_view run);
  void addRun(std::string_view run, const QColor& colour) const;
  void materialize() const;

  // A chunk as it came; its text starts at textStart once rendered.
  struct Piece {
    std::string stamp;
    std::string chunk;
    std::shared_ptr<const msm::RenderTable> table;
    QColor colour;
    msm::Direction direction;
    size_t textStart = 0;
  };
  int64_t length_ = 0;
  // text_ and runs_ are filled from pieces_[rendered_...] on demand; the
  // pieces stay for finding bytes until the display is emptied.
  mutable std::vector<Piece> pieces_;
  mutable size_t rendered_ = 0;
  mutable std::string text_;
  mutable std::vector<Run> runs_;
  size_t painted_ = 0;  // runs_ already in the document
  bool clearDocument_ = false;
  WidgetLines lines_;
  uint64_t clearings_ = 0;
  QTimer paintTimer_;
};

}  // namespace msm
