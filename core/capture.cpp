#include "core/capture.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/recorder.h"

namespace msm {

namespace {

// Large enough that a fast bridge does not hit the disk between commits.
constexpr size_t kBufferSize = 256 * 1024;
constexpr std::string_view kDashes = "------------------------------------------------";

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::string twoDigits(int value) { return std::string{char('0' + value / 10 % 10), char('0' + value % 10)}; }

// "DD/MM/YYYY" and "HH:MM:SS" built by hand: the same digits whatever the
// locale.
std::string dateText(const QDate& date) {
  std::string year = std::to_string(date.year());
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return twoDigits(date.day()) + "/" + twoDigits(date.month()) + "/" + year;
}

std::string timeText(const QTime& time) {
  return twoDigits(time.hour()) + ":" + twoDigits(time.minute()) + ":" + twoDigits(time.second());
}

std::string refusedName(std::string_view name) {
  if (name.empty()) return "No capture name given.";
  return "The capture name \"" + std::string(name.substr(0, name.find('\0'))) +
         "\" is refused: it may not contain '/', so that the file stays in the working folder.";
}

}  // namespace

CaptureStream::CaptureStream() = default;

CaptureStream::~CaptureStream() {
  if (open_) enqueue({Step::Close, {}, nullptr});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
}

std::string CaptureStream::capturePath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  path.append(name).append(".LOG");
  return path;
}

bool CaptureStream::captureNameAllowed(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string CaptureStream::captureHeader(std::string_view settingsText, const QDateTime& now) {
  std::string header = "CONFIG: ";
  header.append(settingsText).append("\r\n");
  header += "  DATE: " + dateText(now.date()) + "  TIME: " + timeText(now.time()) + "\r\n";
  header.append(kDashes).append("\r\n");
  return header;
}

std::string CaptureStream::captureClosing(const QDateTime& now) {
  std::string closing =
      "[END CAPTURE] DATE: " + dateText(now.date()) + "  TIME: " + timeText(now.time()) + "\r\n";
  closing.append(kDashes).append("\r\n");
  return closing;
}

bool CaptureStream::start(const std::string& folder, std::string_view name, std::string_view settingsText,
                          const QDateTime& now, std::string* error) {
  if (!captureNameAllowed(name)) {
    setError(error, refusedName(name));
    return false;
  }
  return startAt(capturePath(folder, name), isPlainCapture(name), settingsText, now, error);
}

bool CaptureStream::startAt(const std::string& path, bool plain, std::string_view settingsText,
                            const QDateTime& now, std::string* error) {
  if (open_) close(now);
  // A new normal capture replaces the old file; if it cannot be removed the
  // opening below tells why.
  if (!plain) ::unlink(path.c_str());
  std::FILE* file = openFile(path, error);
  if (!file) return false;
  open_ = true;
  path_ = path;
  enqueue({Step::Switch, {}, file});
  if (!plain) write(captureHeader(settingsText, now));
  return true;
}

bool CaptureStream::write(std::string_view record) {
  if (!open_) return false;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = queued(record.size());
    // Records pile into one step while the writer waits: few, large writes.
    if (!steps_.empty() && steps_.back().kind == Step::Data && steps_.back().bytes.size() < (1u << 20))
      steps_.back().bytes.append(record);
    else
      steps_.push_back({Step::Data, std::string(record), nullptr});
  }
  if (wake) wake_.notify_one();
  return true;
}

bool CaptureStream::writeChunk(int16_t NO_ECR, std::string stamp, std::string_view chunk,
                               std::shared_ptr<const RenderTable> table, bool plain) {
  if (!open_) return false;
  Step step{Step::Chunk, std::string(chunk), nullptr};
  step.stamp = std::move(stamp);
  step.table = std::move(table);
  step.direction = NO_ECR;
  step.plain = plain;
  push(std::move(step));
  return true;
}

void CaptureStream::push(Step step) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = queued(step.bytes.size());
    steps_.push_back(std::move(step));
  }
  if (wake) wake_.notify_one();
}

bool CaptureStream::queued(size_t bytes) {
  // The writer is woken for a good batch, not for every record: a wake-up
  // per chunk costs the bridge a switch of threads per chunk. The commit
  // each second wakes it for whatever is left.
  constexpr size_t kBatch = 64 * 1024;
  const size_t before = queuedBytes_;
  queuedBytes_ += bytes;
  return before < kBatch && queuedBytes_ >= kBatch;
}

bool CaptureStream::commit(const std::string& folder, std::string_view name, std::string* error) {
  if (!captureNameAllowed(name)) {
    // Still commit what was written, to the file we have.
    if (open_) enqueue({Step::Flush, {}, nullptr});
    setError(error, refusedName(name));
    return false;
  }
  return commitAt(capturePath(folder, name), error);
}

bool CaptureStream::commitAt(const std::string& pathNow, std::string* error) {
  if (!open_) {
    setError(error, "No capture file is open.");
    return false;
  }
  if (pathNow == path_) {
    enqueue({Step::Flush, {}, nullptr});
    return true;
  }
  // The new file is opened here, so that a refusal is known at once; the
  // writer switches to it once everything before is in the old one.
  std::FILE* next = openFile(pathNow, error);
  if (!next) {
    // Go on in the old file rather than lose the records that follow.
    enqueue({Step::Flush, {}, nullptr});
    return false;
  }
  path_ = pathNow;
  enqueue({Step::Switch, {}, next});
  return true;
}

void CaptureStream::close(const QDateTime& now) {
  if (!open_) return;
  write(captureClosing(now));
  enqueue({Step::Close, {}, nullptr});
  open_ = false;
  path_.clear();
  sync();
}

void CaptureStream::sync() {
  wake_.notify_one();
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return steps_.empty() && !busy_; });
}

std::FILE* CaptureStream::openFile(const std::string& path, std::string* error) {
  // 'e': the descriptor is not handed down to anything the program starts.
  std::FILE* file = std::fopen(path.c_str(), "abe");
  if (!file) {
    setError(error, "Cannot open " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  // Large enough that a fast bridge does not hit the disk between commits.
  std::setvbuf(file, nullptr, _IOFBF, kBufferSize);
  return file;
}

void CaptureStream::enqueue(Step step) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(std::move(step));
    if (!writer_.joinable()) writer_ = std::thread(&CaptureStream::writerLoop, this);
  }
  wake_.notify_one();
}

void CaptureStream::writerLoop() {
  // The file may lag behind; the bridge's forwarding must not.
  ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + 5);
  std::string batch;  // records rendered straight into one buffer, written at once
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !steps_.empty(); });
    if (steps_.empty() && quit_) break;
    std::deque<Step> work;
    work.swap(steps_);
    queuedBytes_ = 0;
    busy_ = true;
    lock.unlock();
    // A failing write loses its records without a message, as any record
    // that cannot be written.
    const auto writeBatch = [&] {
      if (file_ && !batch.empty()) std::fwrite(batch.data(), 1, batch.size(), file_);
      batch.clear();
    };
    for (Step& step : work) {
      if (step.kind != Step::Chunk || step.plain) writeBatch();
      switch (step.kind) {
        case Step::Data:
          if (file_) std::fwrite(step.bytes.data(), 1, step.bytes.size(), file_);
          break;
        case Step::Chunk:
          if (!file_) break;
          if (step.plain) {
            std::string text = std::move(step.stamp);
            renderChunk(text, *step.table, step.bytes);
            const std::string record = captureRecord(step.direction, text, true);
            std::fwrite(record.data(), 1, record.size(), file_);
          } else {
            // The record as captureRecord makes it, without the copies.
            batch += step.direction == 0 ? "RX:" : "TX:";
            batch += step.stamp;
            renderChunk(batch, *step.table, step.bytes);
            batch += "\r\n";
            if (batch.size() >= kBufferSize) writeBatch();
          }
          break;
        case Step::Flush:
          if (file_) std::fflush(file_);
          break;
        case Step::Switch:
          if (file_) std::fclose(file_);
          file_ = step.next;
          break;
        case Step::Close:
          if (file_) std::fclose(file_);
          file_ = nullptr;
          break;
      }
    }
    writeBatch();
    lock.lock();
    busy_ = false;
    if (steps_.empty()) idle_.notify_all();
  }
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace msm
