#include "core/capture.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::string timeWithMilliseconds(const QTime& time) {
  const int ms = time.msec();
  return timeText(time) + "." + char('0' + ms / 100) + twoDigits(ms % 100);
}

std::string refusedName(std::string_view name) {
  if (name.empty()) return "No capture name given.";
  return "The capture name \"" + std::string(name.substr(0, name.find('\0'))) +
         "\" is refused: it may not contain '/', so that the file stays in the working folder.";
}

}  // namespace

CaptureStream::CaptureStream(size_t backlog) : bound_(backlog), writeCall_(&::write) {}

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
    diskError_.clear();
    behind_ = false;
    lostRecords_.store(0, std::memory_order_relaxed);
    reportPath_ = path;
  }
  dropping_ = false;
  droppedGap_ = Gap();
  open_ = true;
  path_ = path;
  switchTo(fd, path, true);
  if (!plain) push(Step{Step::Data, captureHeader(settingsText, now)}, 0);
  return true;
}

bool CaptureStream::write(std::string_view record) {
  if (!open_) return false;
  if (!admit(record.size(), record.size())) return true;
  Step step{Step::Data};
  step.bytes = record;
  push(std::move(step), record.size());
  return true;
}

bool CaptureStream::writeChunk(Direction direction, std::string stamp, std::string_view chunk,
                               std::shared_ptr<const RenderTable> table, bool plain) {
  if (!open_) return false;
  // What it costs in memory until it is written, bookkeeping included.
  const size_t cost = chunk.size() + stamp.size() + sizeof(Step);
  if (!admit(cost, chunk.size())) return true;
  Step step{Step::Chunk, std::string(chunk)};
  step.stamp = std::move(stamp);
  step.table = std::move(table);
  step.direction = direction;
  step.plain = plain;
  push(std::move(step), cost);
  return true;
}

bool CaptureStream::admit(size_t cost, size_t bytes) {
  const size_t held = held_.load(std::memory_order_relaxed);
  if (!dropping_) {
    // A record larger than the bound still goes when nothing waits.
    if (held + cost <= bound_ || held == 0) return true;
    dropping_ = true;
    droppedGap_ = Gap();
    droppedGap_.from = clock_();
    firstDrop_ = lastDrop_ = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(failureMutex_);
      droppedGap_.reason = diskError_;
    }
    setBehind(true);
  } else if (held <= bound_ / 2) {
    // Room for a good stretch of records again, not just for the next one:
    // few gaps, each told once.
    endGap();
    return true;
  } else {
    // A flood drops thousands a second: nothing here but counting.
    lastDrop_ = std::chrono::steady_clock::now();
  }
  ++droppedGap_.records;
  droppedGap_.bytes += bytes;
  countLost(1);
  return false;
}

void CaptureStream::endGap() {
  if (!dropping_) return;
  dropping_ = false;
  Step step{Step::Gap};
  step.dropped = droppedGap_.records;
  step.droppedBytes = droppedGap_.bytes;
  step.from = droppedGap_.from;
  step.to = droppedGap_.from.addMSecs(
      std::chrono::duration_cast<std::chrono::milliseconds>(lastDrop_ - firstDrop_).count());
  step.reason = droppedGap_.reason;
  if (step.reason.empty()) {
    std::lock_guard<std::mutex> lock(failureMutex_);
    step.reason = diskError_;
  }
  droppedGap_ = Gap();
  push(std::move(step), 0);
  setBehind(false);
}

void CaptureStream::push(Step step, size_t cost) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.fetch_add(cost, std::memory_order_relaxed);
    wake = queued(cost);
    // Records pile into one step while the writer waits: few, large writes.
    Step* last = steps_.empty() ? nullptr : &steps_.back();
    if (step.kind == Step::Data && last && last->kind == Step::Data && last->bytes.size() < (1u << 20)) {
      last->bytes += step.bytes;
      last->records += step.records;
      last->cost += cost;
    } else {
      step.cost = cost;
      steps_.push_back(std::move(step));
    }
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
  // The writer caught up while the line was quiet: the gap is told now.
  if (dropping_ && held_.load(std::memory_order_relaxed) <= bound_ / 2) endGap();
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
  endGap();
  push(Step{Step::Data, captureClosing(now)}, 0);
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
  std::optional<CaptureFailure> failure = lastFailure_;
  if (failure) failure->lostRecords = lostRecords_.load(std::memory_order_relaxed);
  return failure;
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
          if (fd_ < 0 || !room(step.records, step.bytes.size())) break;
          tellGap();
          pending_ += step.bytes;
          endUnit(step.records);
          break;
        case Step::Chunk:
          if (fd_ < 0 || !room(1, step.bytes.size())) break;
          tellGap();
          if (step.plain) {
            std::string text = std::move(step.stamp);
            renderChunk(text, *step.table, step.bytes);
            pending_ += captureRecord(step.direction, text, true);
          } else {
            // The record as captureRecord makes it, without the copies.
            pending_ += captureLabel(step.direction);
            pending_ += step.stamp;
            renderChunk(pending_, *step.table, step.bytes);
            pending_ += "\r\n";
          }
          endUnit(1);
          break;
        case Step::Gap:
          if (writerGap_.records == 0) writerGap_.from = step.from;
          writerGap_.records += step.dropped;
          writerGap_.bytes += step.droppedBytes;
          writerGap_.to = step.to;
          if (writerGap_.reason.empty()) writerGap_.reason = step.reason;
          if (fd_ >= 0 && room(0, 0)) tellGap();
          break;
        case Step::Flush:
          // While writes fail, each commit is the moment to try again.
          writeOut();
          break;
        case Step::Switch:
          // What is missing is told where it went missing.
          tellGap();
          closeFile();
          fd_ = step.next;
          {
            std::lock_guard<std::mutex> failureLock(failureMutex_);
            reportPath_ = step.path;
          }
          if (step.fresh) {
            failReason_.clear();
            writerGap_ = Gap();
          }
          break;
        case Step::Close:
          tellGap();
          closeFile();
          break;
      }
      if (!failing_ && pending_.size() >= std::min(kBufferSize, bound_ / 4)) writeOut();
      // The step's memory goes now, not with the whole batch.
      pendingChanged();
      held_.fetch_sub(step.cost, std::memory_order_relaxed);
      step = Step{Step::Flush};
    }
    lock.lock();
    busy_ = false;
    if (steps_.empty()) idle_.notify_all();
  }
  lock.unlock();
  closeFile();
}

bool CaptureStream::room(size_t records, size_t bytes) {
  // Rendering may make the records larger than what was handed over; while
  // writes fail that would add up beyond the bound.
  if (!failing_ || pending_.size() < bound_) return true;
  if (records == 0) return false;
  const QDateTime now = QDateTime::currentDateTime();
  if (writerGap_.records == 0) writerGap_.from = now;
  writerGap_.records += records;
  writerGap_.bytes += bytes;
  writerGap_.to = now;
  if (writerGap_.reason.empty()) writerGap_.reason = failReason_;
  countLost(records);
  return false;
}

void CaptureStream::endUnit(size_t records) { units_.push_back({pending_.size(), records}); }

void CaptureStream::tellGap() {
  if (writerGap_.records == 0 || fd_ < 0) return;
  pending_ += "[NOT CAPTURED] " + std::to_string(writerGap_.records) + " records (" +
              std::to_string(writerGap_.bytes) + " bytes) from " + timeWithMilliseconds(writerGap_.from.time()) +
              " to " + timeWithMilliseconds(writerGap_.to.time()) + ": " +
              (writerGap_.reason.empty() ? std::string(kCaptureBehind) : writerGap_.reason) + "\r\n";
  endUnit(0);
  writerGap_ = Gap();
}

void CaptureStream::pendingChanged() {
  if (pending_.size() >= pendingCounted_)
    held_.fetch_add(pending_.size() - pendingCounted_, std::memory_order_relaxed);
  else
    held_.fetch_sub(pendingCounted_ - pending_.size(), std::memory_order_relaxed);
  pendingCounted_ = pending_.size();
}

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
    if (!failReason_.empty()) {
      failReason_.clear();
      setDiskError({});
    }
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
  failReason_ = std::strerror(err);
  setDiskError(failReason_);
  return false;
}

void CaptureStream::dropPending() {
  uint64_t records = 0;
  for (const Unit& unit : units_) records += unit.records;
  pending_.clear();
  units_.clear();
  countLost(records);
}

void CaptureStream::closeFile() {
  if (fd_ < 0) return;
  if (!writeOut()) {
    // The last try: what still does not fit is lost, and the owner is told.
    dropPending();
    setDiskError(failReason_, true);
  }
  pendingChanged();
  ::close(fd_);
  fd_ = -1;
  failing_ = false;
}

void CaptureStream::setDiskError(const std::string& reason, bool tellAnyway) {
  std::lock_guard<std::mutex> lock(failureMutex_);
  diskError_ = reason;
  tellLocked(tellAnyway);
}

void CaptureStream::setBehind(bool behind) {
  std::lock_guard<std::mutex> lock(failureMutex_);
  behind_ = behind;
  tellLocked(false);
}

void CaptureStream::countLost(uint64_t records) { lostRecords_.fetch_add(records, std::memory_order_relaxed); }

void CaptureStream::tellLocked(bool tellAnyway) {
  const bool failing = !diskError_.empty() || behind_;
  if (!failing && !lastFailure_) return;  // all went well so far
  std::string reason = !diskError_.empty() ? diskError_ : behind_ ? std::string(kCaptureBehind) : lastFailure_->reason;
  if (!tellAnyway && lastFailure_ && lastFailure_->failing == failing && lastFailure_->reason == reason) return;
  if (!lastFailure_) lastFailure_.emplace();
  lastFailure_->failing = failing;
  lastFailure_->reason = std::move(reason);
  lastFailure_->path = reportPath_;
  lastFailure_->lostRecords = lostRecords_.load(std::memory_order_relaxed);
  if (failureHandler_) failureHandler_(*lastFailure_);
}

}  // namespace msm
