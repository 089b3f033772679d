#pragma once
// The traffic display. Text arrives in coloured runs, often thousands a
// second; runs are collected and painted at most once per screen refresh, so
// the bridge never waits on layout. The logical text (what length() and
// text() report) is exact at every moment.
#include <QColor>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <memory>

#include "core/recorder.h"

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
  // The same for a chunk still to be rendered through table (renderedLength
  // is what it will take, stamp included). It is rendered only if it is
  // still in the display when the display is painted or read: under a flood
  // most chunks are cleared away before anyone could see them.
  void appendChunk(std::string stamp, std::string_view chunk, std::shared_ptr<const msm::RenderTable> table,
                   int64_t renderedLength, const QColor& colour);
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

signals:
  void doubleClicked();

protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
  static constexpr int kPaintMs = 16;  // one refresh of a 60 Hz screen
  static constexpr int kWidgetLine = 1024;
  QString forWidget(std::string_view run);
  void addRun(std::string_view run, const QColor& colour) const;
  void materialize() const;

  struct Unrendered {
    std::string stamp;
    std::string chunk;
    std::shared_ptr<const msm::RenderTable> table;
    QColor colour;
  };
  int64_t length_ = 0;
  // text_ and runs_ are filled from unrendered_ on demand.
  mutable std::vector<Unrendered> unrendered_;
  mutable std::string text_;
  mutable std::vector<Run> runs_;
  size_t painted_ = 0;        // runs_ already in the document
  bool clearDocument_ = false;
  int lineLength_ = 0;      // characters since the widget's last paragraph break
  bool lastWasCR_ = false;  // a CR LF split over two runs is one break
  QTimer paintTimer_;
};
