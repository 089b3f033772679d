#pragma once
// A run without windows: each chunk's record printed on standard output as
// it is recorded, and what the windows would show of the ports and the
// capture told on standard error.
#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "app/output_writer.h"
#include "core/engine.h"

namespace msm {

// The records of a batch as a capture writes them in normal mode: "TX:" or
// "RX:", the stamp and the chunk rendered through the table in force when it
// passed, CR LF; one after the other.
std::string printedRecords(const RecordedBatch& batch);

class RecordPrinter : public QObject {
  Q_OBJECT
 public:
  RecordPrinter(Engine& engine, int outFd, int errFd, QObject* parent = nullptr);
  ~RecordPrinter() override;

  // Tells the state of both ports, and from now on each change. The
  // start-up's own openings are passing states, and not told.
  void startNoting();

  // A line for standard error, in order with the notes.
  void tell(const std::string& line);

  // Gives what is queued the time to reach its reader while it keeps
  // moving; false when it stopped moving for `patience`.
  bool finish(std::chrono::milliseconds patience);

 signals:
  // Standard output's reader went away.
  void outputClosed();

 private:
  void printBatch(const RecordedBatch& batch);
  void noteStatus(int side);
  void noteCapture();

  Engine& engine_;
  std::unique_ptr<OutputWriter> writer_;
  bool noting_ = false;
  std::array<std::string, 2> lastStatus_;
  QString lastCaptureProblem_;
};

}  // namespace msm
