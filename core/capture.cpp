#include "core/capture.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/recorder.h"
#include "util/safe_file.h"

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

CaptureStream::CaptureStream() : writeCall_(&::write) {}

CaptureStream::~CaptureStream() {
  if (open_) enqueue(Step{Step::Close});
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
  // A new normal capture replaces the old file; plain mode continues it.
  const int fd = openFile(path, !plain, error);
  if (fd < 0) return false;
  {
    std::lock_guard<std::mutex> lock(failureMutex_);
    lastFailure_.reset();
  }
  open_ = true;
  path_ = path;
  switchTo(fd, path, true);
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
    if (!steps_.empty() && steps_.back().kind == Step::Data && steps_.back().bytes.size() < (1u << 20)) {
      steps_.back().bytes.append(record);
      ++steps_.back().records;
    } else {
      steps_.push_back(Step{Step::Data, std::string(record)});
    }
  }
  if (wake) wake_.notify_one();
  return true;
}

bool CaptureStream::writeChunk(int16_t NO_ECR, std::string stamp, std::string_view chunk,
                               std::shared_ptr<const RenderTable> table, bool plain) {
  if (!open_) return false;
  Step step{Step::Chunk, std::string(chunk)};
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
    if (open_) enqueue(Step{Step::Flush});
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
    enqueue(Step{Step::Flush});
    return true;
  }
  // The new file is opened here, so that a refusal is known at once; the
  // writer switches to it once everything before is in the old one.
  const int next = openFile(pathNow, false, error);
  if (next < 0) {
    // Go on in the old file rather than lose the records that follow.
    enqueue(Step{Step::Flush});
    return false;
  }
  path_ = pathNow;
  switchTo(next, pathNow, false);
  return true;
}

void CaptureStream::close(const QDateTime& now) {
  if (!open_) return;
  write(captureClosing(now));
  enqueue(Step{Step::Close});
  open_ = false;
  path_.clear();
  sync();
}

void CaptureStream::sync() {
  wake_.notify_one();
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return steps_.empty() && !busy_; });
}

void CaptureStream::setFailureHandler(std::function<void(const CaptureFailure&)> handler) {
  std::lock_guard<std::mutex> lock(failureMutex_);
  failureHandler_ = std::move(handler);
}

std::optional<CaptureFailure> CaptureStream::lastFailure() const {
  std::lock_guard<std::mutex> lock(failureMutex_);
  return lastFailure_;
}

int CaptureStream::openFile(const std::string& path, bool replace, std::string* error) {
  if (replace) {
    // Only an old capture or a link is removed: a FIFO, a device or a
    // folder under the name is not the capture's to delete, and is refused
    // below. An old capture that cannot be removed is continued.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      ::unlink(path.c_str());
  }
  // Never through a link, never anything but a regular file, never blocking.
  OpenedFile opened = openForAppending(path);
  if (opened.status != OpenStatus::Opened) {
    setError(error, "Cannot open " + path + ": " + opened.reason);
    return -1;
  }
  return opened.file.release();
}

void CaptureStream::enqueue(Step step) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(std::move(step));
    if (!writer_.joinable()) writer_ = std::thread(&CaptureStream::writerLoop, this);
  }
  wake_.notify_one();
}

void CaptureStream::switchTo(int fd, const std::string& path, bool fresh) {
  Step step{Step::Switch};
  step.next = fd;
  step.path = path;
  step.fresh = fresh;
  enqueue(std::move(step));
}

void CaptureStream::writerLoop() {
  // The file may lag behind; the bridge's forwarding must not.
  ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + 5);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !steps_.empty(); });
    if (steps_.empty() && quit_) break;
    std::deque<Step> work;
    work.swap(steps_);
    queuedBytes_ = 0;
    busy_ = true;
    lock.unlock();
    for (Step& step : work) {
      switch (step.kind) {
        case Step::Data:
          if (fd_ < 0 || !room(step.records)) break;
          pending_ += step.bytes;
          endUnit(step.records);
          break;
        case Step::Chunk:
          if (fd_ < 0 || !room(1)) break;
          if (step.plain) {
            std::string text = std::move(step.stamp);
            renderChunk(text, *step.table, step.bytes);
            pending_ += captureRecord(step.direction, text, true);
          } else {
            // The record as captureRecord makes it, without the copies.
            pending_ += step.direction == 0 ? "RX:" : "TX:";
            pending_ += step.stamp;
            renderChunk(pending_, *step.table, step.bytes);
            pending_ += "\r\n";
          }
          endUnit(1);
          break;
        case Step::Flush:
          // While writes fail, each commit is the moment to try again.
          writeOut();
          break;
        case Step::Switch:
          closeFile();
          fd_ = step.next;
          filePath_ = step.path;
          if (step.fresh) {
            lostRecords_ = 0;
            reportedFailing_ = false;
            reportedReason_.clear();
          }
          break;
        case Step::Close:
          closeFile();
          break;
      }
      if (!failing_ && pending_.size() >= kBufferSize) writeOut();
    }
    lock.lock();
    busy_ = false;
    if (steps_.empty()) idle_.notify_all();
  }
  lock.unlock();
  closeFile();
}

bool CaptureStream::room(size_t records) {
  if (!failing_ || pending_.size() < kCaptureBacklog) return true;
  lostRecords_ += records;
  std::lock_guard<std::mutex> lock(failureMutex_);
  if (lastFailure_) lastFailure_->lostRecords = lostRecords_;
  return false;
}

void CaptureStream::endUnit(size_t records) { units_.push_back({pending_.size(), records}); }

bool CaptureStream::writeOut() {
  if (fd_ < 0 || pending_.empty()) return true;
  // O_APPEND writes at the end, which is where a failed write is cut back to.
  const off_t start = ::lseek(fd_, 0, SEEK_END);
  size_t done = 0;
  int err = 0;
  while (done < pending_.size()) {
    const ssize_t n = writeCall_(fd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      err = n < 0 ? errno : EIO;
      break;
    }
  }
  if (err == 0) {
    pending_.clear();
    units_.clear();
    failing_ = false;
    if (reportedFailing_) report(false, reportedReason_);
    return true;
  }
  // Whole records that went in stay; a record cut short is taken back out,
  // so the file ends on a record's end and the next one starts afresh.
  auto whole = units_.begin();
  while (whole != units_.end() && whole->end <= done) ++whole;
  const size_t kept = whole == units_.begin() ? 0 : std::prev(whole)->end;
  if (done > kept && start >= 0) ::ftruncate(fd_, start + off_t(kept));
  pending_.erase(0, kept);
  units_.erase(units_.begin(), whole);
  for (Unit& unit : units_) unit.end -= kept;
  failing_ = true;
  const std::string reason = std::strerror(err);
  if (!reportedFailing_ || reason != reportedReason_) report(true, reason);
  return false;
}

void CaptureStream::dropPending() {
  for (const Unit& unit : units_) lostRecords_ += unit.records;
  pending_.clear();
  units_.clear();
}

void CaptureStream::closeFile() {
  if (fd_ < 0) return;
  if (!writeOut()) {
    // The last try: what still does not fit is lost, and the owner is told.
    dropPending();
    report(true, reportedReason_);
  }
  ::close(fd_);
  fd_ = -1;
  failing_ = false;
}

void CaptureStream::report(bool failing, const std::string& reason) {
  reportedFailing_ = failing;
  reportedReason_ = reason;
  CaptureFailure news;
  std::function<void(const CaptureFailure&)> handler;
  {
    std::lock_guard<std::mutex> lock(failureMutex_);
    if (!lastFailure_) lastFailure_.emplace();
    lastFailure_->failing = failing;
    lastFailure_->reason = reason;
    lastFailure_->path = filePath_;
    lastFailure_->lostRecords = lostRecords_;
    news = *lastFailure_;
    handler = failureHandler_;
  }
  if (handler) handler(news);
}

}  // namespace msm
