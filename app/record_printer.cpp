#include "app/record_printer.h"

#include "app/program_version.h"

namespace msm {

std::string printedRecords(const RecordedBatch& batch) {
  std::string out;
  std::string text;
  for (const RecordedChunk& chunk : batch.chunks) {
    text = chunk.stamp;
    renderChunk(text, *chunk.settings->table, batch.bytes(chunk));
    out += captureRecord(chunk.direction, text, false);
  }
  return out;
}

RecordPrinter::RecordPrinter(Engine& engine, int outFd, int errFd, QObject* parent)
    : QObject(parent), engine_(engine) {
  // Told on the writer's thread: only handed over from there.
  writer_ = std::make_unique<OutputWriter>(outFd, errFd, [this] {
    QMetaObject::invokeMethod(this, &RecordPrinter::outputClosed, Qt::QueuedConnection);
  });
  connect(&engine_, &Engine::recorded, this, &RecordPrinter::printBatch);
  connect(&engine_, &Engine::statusChanged, this, &RecordPrinter::noteStatus);
  connect(&engine_, &Engine::captureChanged, this, &RecordPrinter::noteCapture);
}

// The writer first: its thread must not hand anything to a printer that is
// going away.
RecordPrinter::~RecordPrinter() { writer_.reset(); }

void RecordPrinter::startNoting() {
  noting_ = true;
  noteStatus(0);
  noteStatus(1);
}

void RecordPrinter::tell(const std::string& line) {
  writer_->note(std::string(programName) + ": " + line + "\n");
}

bool RecordPrinter::finish(std::chrono::milliseconds patience) { return writer_->drain(patience); }

void RecordPrinter::printBatch(const RecordedBatch& batch) {
  if (batch.chunks.empty()) return;
  writer_->print(printedRecords(batch), batch.chunks.size());
}

void RecordPrinter::noteStatus(int side) {
  if (!noting_) return;
  const Engine::Status& status = engine_.status(side);
  std::string line = std::string(side == 0 ? "device port: " : "virtual port: ") + status.caption;
  // One line per note: a tooltip's lines are joined.
  if (!status.detail.isEmpty())
    line +=
        " (" +
        QString(status.detail).replace(QLatin1Char('\n'), QLatin1String("; ")).toLocal8Bit().toStdString() +
        ")";
  // The windows show a state; a repeated one is no news.
  if (line == lastStatus_[size_t(side & 1)]) return;
  lastStatus_[size_t(side & 1)] = line;
  tell(line);
}

void RecordPrinter::noteCapture() {
  const QString& problem = engine_.captureProblem();
  if (problem == lastCaptureProblem_) return;
  lastCaptureProblem_ = problem;
  if (!problem.isEmpty()) tell("capture: " + problem.toLocal8Bit().toStdString());
}

}  // namespace msm
