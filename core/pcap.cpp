/*
 * Turns serial traffic into pcap bytes and writes them to a file, FIFO or character device on a
 * thread of its own. Each record carries a 12-byte event header (time, event, control lines)
 * before the line's bytes. write() and commit() only queue data under mutex_ and wake run(). run()
 * hands the queue to writeOut(), which writes without the lock, takes a cut-short record back off
 * a regular file, and puts the batch back or counts it lost. close() waits while the queue keeps
 * shrinking, then stops and joins the thread.
 */
#include "core/pcap.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "util/safe_file.h"

namespace msm {

namespace {

constexpr uint32_t kLinkTypeRtacSerial = 250;
constexpr uint32_t kSnapLength = 65535;
// The event header: big-endian seconds and microseconds, the event byte, the control lines and two
// zero bytes, as appendPcapRecord() writes them.
constexpr size_t kEventHeader = 12;
// A stream is written in pieces that a pipe with room takes without
// blocking, so a reader that stopped can be given up.
constexpr size_t kStreamPiece = PIPE_BUF;
// How often a stream that takes nothing looks at quit_, so close() is not held up for long.
constexpr int kPollMs = 100;

// The pcap header and record fields are little-endian; only the times inside the event header use
// big32().
void little32(std::string& out, uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.append(b, 4);
}
void little16(std::string& out, uint16_t v) {
  const char b[2] = {char(v), char(v >> 8)};
  out.append(b, 2);
}
void big32(std::string& out, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

}  // namespace

// 24 bytes: magic, version 2.4, zone, accuracy, snap length and link type.
std::string pcapFileHeader() {
  std::string h;
  little32(h, 0xa1b2c3d4);  // microsecond times
  little16(h, 2);
  little16(h, 4);
  little32(h, 0);  // times in UTC
  little32(h, 0);  // their accuracy
  little32(h, kSnapLength);
  little32(h, kLinkTypeRtacSerial);
  return h;
}

void appendPcapRecord(std::string& out, std::chrono::system_clock::time_point at, SerialEvent event,
                      uint8_t controlLines, std::string_view bytes) {
  using namespace std::chrono;
  // For example, 1.5 s after the epoch gives us = 1,500,000: seconds 1, micro 500,000.
  const int64_t us = duration_cast<microseconds>(at.time_since_epoch()).count();
  const uint32_t seconds = uint32_t(us / 1'000'000), micro = uint32_t(us % 1'000'000);
  // Longer data is cut so a record never passes the snap length. 70,000 bytes become 65,523, and
  // the length is 65,535.
  if (bytes.size() > kSnapLength - kEventHeader) bytes = bytes.substr(0, kSnapLength - kEventHeader);
  const uint32_t length = uint32_t(kEventHeader + bytes.size());
  out.reserve(out.size() + 16 + length);
  little32(out, seconds);
  little32(out, micro);
  little32(out, length);
  little32(out, length);
  big32(out, seconds);
  big32(out, micro);
  out += char(event);
  out += char(controlLines);
  out.append(2, '\0');
  out.append(bytes);
}

PcapWriter::PcapWriter() = default;

PcapWriter::~PcapWriter() { close(std::chrono::milliseconds(0)); }

// With followLinks, the path is opened as it stands and a regular file is emptied. Otherwise an
// existing file or link there is removed and a new file is made.
bool PcapWriter::startAt(const std::string& path, bool followLinks, std::string* error) {
  if (open_) close();
  auto fail = [&](const std::string& why) {
    if (error) *error = "Cannot write " + path + ": " + why;
    return false;
  };
  int fd = -1;
  if (followLinks) {
    // A FIFO with no reader yet is refused rather than waited for.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    // On a non-blocking open for writing, a FIFO without a reader fails with ENXIO.
    if (fd < 0) return fail(errno == ENXIO ? "no program reads that FIFO" : std::strerror(errno));
    struct stat st {};
    ::fstat(fd, &st);
    if (S_ISREG(st.st_mode)) {
      if (::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(std::strerror(e));
      }
    } else if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
      ::close(fd);
      return fail("it is " + fileKindText(st.st_mode));
    }
    // Its reader sets the pace from now on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  } else {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      ::unlink(path.c_str());
    OpenedFile opened = openForAppending(path);
    if (opened.status != OpenStatus::Opened) return fail(opened.reason);
    fd = opened.file.release();
  }
  path_ = path;
  begin(fd, true);
  return true;
}

void PcapWriter::startOn(int fd) {
  if (open_) close();
  path_ = "-";
  begin(fd, false);
}

void PcapWriter::begin(int fd, bool ownsFd) {
  struct stat st {};
  fd_ = fd;
  ownsFd_ = ownsFd;
  regular_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // good_ is the offset just after the last whole record, where a failed write is cut back to.
  good_ = regular_ ? ::lseek(fd, 0, SEEK_END) : 0;
  failing_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The file header is the first thing the thread writes.
    queued_ = pcapFileHeader();
    queuedRecords_ = 0;
    dropped_ = lostTotal_ = 0;
    quit_ = gone_ = busy_ = syncWanted_ = false;
  }
  open_ = true;
  // A writeCall_ set before begin() is kept.
  if (!writeCall_) writeCall_ = [](int f, const void* b, size_t n) { return ::write(f, b, n); };
  thread_ = std::thread(&PcapWriter::run, this);
}

void PcapWriter::write(std::string records, uint64_t count) {
  if (!open_ || records.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return;
    // A batch that would take the queue past kPcapBacklog is dropped whole. The next batch that
    // fits is then preceded by a DataLost record.
    if (queued_.size() + records.size() > kPcapBacklog) {
      dropped_ += count;
      lostTotal_ += count;
      return;
    }
    if (dropped_ > 0) {
      // Where records are missing, a reader is told so.
      appendPcapRecord(queued_, std::chrono::system_clock::now(), SerialEvent::DataLost, 0, {});
      dropped_ = 0;
    }
    queued_ += records;
    queuedRecords_ += count;
  }
  wake_.notify_one();
}

void PcapWriter::commit() {
  if (!open_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    syncWanted_ = true;
  }
  wake_.notify_one();
}

// Progress counts as the queue shrinking or a write finishing, and is checked about every 20 ms.
// The result is true only when everything was written and the output did not go away. The
// destructor passes zero patience.
bool PcapWriter::close(std::chrono::milliseconds patience) {
  if (!open_) return true;
  open_ = false;
  bool complete;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits while the writer makes progress; a stream that stopped moving
    // is given up.
    size_t before = queued_.size() + 1;
    auto progress = std::chrono::steady_clock::now();
    wake_.notify_one();
    while (!gone_ && (!queued_.empty() || busy_)) {
      idle_.wait_for(lock, std::chrono::milliseconds(20));
      const size_t now = queued_.size() + (busy_ ? 1 : 0);
      if (now < before) {
        before = now;
        progress = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - progress >= patience) {
        break;
      }
    }
    complete = queued_.empty() && !busy_ && !gone_;
    quit_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  // fdatasync() is called only for regular files.
  if (regular_) ::fdatasync(fd_);
  if (ownsFd_) ::close(fd_);
  fd_ = -1;
  return complete;
}

void PcapWriter::setProblemHandler(std::function<void(const PcapProblem&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  problemHandler_ = std::move(handler);
}

void PcapWriter::setClosedHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  closedHandler_ = std::move(handler);
}

void PcapWriter::run() {
  // The file may lag behind; the bridge's forwarding must not.
  ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + 5);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A file that failed is tried again when more comes or at a commit.
    wake_.wait(lock, [this] { return quit_ || syncWanted_ || (!queued_.empty() && !failing_); });
    if (quit_) break;
    const bool sync = syncWanted_;
    syncWanted_ = false;
    if (writeOut(lock) && sync && regular_) {
      lock.unlock();
      ::fdatasync(fd_);
      lock.lock();
    }
  }
  // The last of it, unless the output is gone.
  if (!queued_.empty() && !gone_) {
    // One last attempt, even after a failure.
    failing_ = false;
    writeOut(lock);
  }
  busy_ = false;
  idle_.notify_all();
}

// Writes everything queued, whole records or nothing to a file. False when
// it could not (the lock is held again either way).
bool PcapWriter::writeOut(std::unique_lock<std::mutex>& lock) {
  if (gone_) {
    queued_.clear();
    return true;
  }
  std::string work;
  // Swapped out so that write() can keep queueing while this batch is written without the lock.
  work.swap(queued_);
  const uint64_t records = queuedRecords_;
  queuedRecords_ = 0;
  busy_ = true;
  const bool wasFailing = failing_;
  lock.unlock();

  size_t done = 0;
  int error = 0;
  while (done < work.size()) {
    size_t piece = work.size() - done;
    // A stream is polled and written PIPE_BUF at a time. Each 100 ms poll timeout checks quit_,
    // and a quit ends the write with ETIMEDOUT.
    if (!regular_) {
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, kPollMs);
      if (ready == 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (quit_) {
          error = ETIMEDOUT;
          break;
        }
        continue;
      }
      piece = std::min(piece, kStreamPiece);
    }
    const ssize_t n = writeCall_(fd_, work.data() + done, piece);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      // A write that returns 0 counts as EIO.
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  if (error == 0) {
    // good_ grows only when the whole batch went out.
    good_ += off_t(done);
    failing_ = false;
  } else if (regular_) {
    // A record cut short is taken back: the file ends with a whole one.
    if (::ftruncate(fd_, good_) == 0) ::lseek(fd_, good_, SEEK_SET);
    failing_ = true;
  }

  lock.lock();
  busy_ = false;
  // Any error on a stream, or EPIPE on a file, marks the output gone and empties the queue. The
  // closed handler runs only for EPIPE, and without the lock.
  if (error == EPIPE || (error != 0 && !regular_)) {
    gone_ = true;
    queued_.clear();
    auto closed = closedHandler_;
    idle_.notify_all();
    lock.unlock();
    if (closed && error == EPIPE) closed();
    lock.lock();
    return false;
  }
  if (error != 0) {
    // Tried again later, before what came meanwhile, while there is room.
    if (work.size() + queued_.size() <= kPcapBacklog) {
      queued_.insert(0, work);
      queuedRecords_ += records;
    } else {
      lostTotal_ += records;
      dropped_ += records;
    }
  }
  PcapProblem problem{error != 0, error ? std::strerror(error) : std::string(), lostTotal_};
  auto handler = problemHandler_;
  idle_.notify_all();
  // The handler is also told when a failing output succeeds again (failed false). It is a copy,
  // called without the lock, so it may call into the writer.
  if (handler && (error != 0 || wasFailing)) {
    lock.unlock();
    handler(problem);
    lock.lock();
  }
  return error == 0;
}

}  // namespace msm
