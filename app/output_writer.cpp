#include "app/output_writer.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "app/program_version.h"

namespace msm {

namespace {

using Clock = std::chrono::steady_clock;
// A write held up this long: a reader that does not keep up with a pipe or
// a terminal; a file or a disk that stalls.
constexpr auto kReaderBehind = std::chrono::milliseconds(50);
constexpr auto kFileStalled = std::chrono::milliseconds(250);
// What a waiting item costs beyond its text: its place in the queue and the
// allocator's share.
constexpr size_t kItemCost = 96;

// Writes every piece, going on after a partial write; `moved` is called
// after each write that took bytes. 0, or the error that stopped it.
template <typename Moved>
int writeAll(int fd, std::vector<iovec>& pieces, Moved moved) {
  for (size_t next = 0; next < pieces.size();) {
    const ssize_t n = ::writev(fd, pieces.data() + next, int(pieces.size() - next));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return n < 0 ? errno : EIO;
    }
    size_t done = size_t(n);
    while (next < pieces.size() && done >= pieces[next].iov_len) done -= pieces[next++].iov_len;
    if (next < pieces.size()) {
      pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + done;
      pieces[next].iov_len -= done;
    }
    moved();
  }
  return 0;
}

}  // namespace

struct OutputWriter::Shared {
  struct Item {
    int fd;
    std::string bytes;
    size_t counted = 0;  // its part of queuedOut or queuedErr
    // A note of records not printed: its reason is known only once the
    // records before it have been written.
    uint64_t untold = 0;
    bool stalled = false;
  };
  int outFd;
  int errFd;
  size_t backlog;
  Clock::duration stalledAfter;
  bool outIsFile = false;  // a regular file or a disk, not a pipe, socket or terminal
  std::mutex mutex;
  std::condition_variable wake;   // work for the writer, or quit
  std::condition_variable moved;  // something was written, or the writer is idle
  std::deque<Item> queue;
  size_t queuedOut = 0;  // memory of what waits for standard output
  bool busy = false;     // the writer is in a write
  Clock::time_point lastMoved;  // while busy: when the write began or last took bytes
  // Standard error, when it is another file than standard output, has a
  // thread of its own: a reader of standard output that stopped does not
  // silence it. Otherwise its lines take their turn with the records.
  bool errApart = false;
  std::condition_variable errWake;
  std::deque<Item> errQueue;
  bool errBusy = false;
  bool errClosed = false;
  size_t queuedErr = 0;       // memory of the lines waiting for standard error, either way
  uint64_t linesDropped = 0;  // not told yet
  bool quit = false;
  // Standard output cannot be written any more (its reader went away, or
  // it failed): nothing more is queued for it.
  bool outClosed = false;
  uint64_t progress = 0;  // writes done
  uint64_t dropped = 0;
  uint64_t untold = 0;        // dropped and not yet told on standard error
  bool untoldStalled = false;  // some of them while a write was held up
  std::function<void()> closed;

  // A pipe or a terminal holds a write only while its reader does not keep
  // up; a file or a disk, only when it stalls.
  bool heldUp(Clock::duration writing) const { return writing >= (outIsFile ? kFileStalled : kReaderBehind); }

  void queueUntold() {
    if (untold == 0) return;
    queue.push_back({errFd, {}, 0, untold, untoldStalled});
    untold = 0;
    untoldStalled = false;
  }

  void queueLine(std::string line, size_t counted) {
    queuedErr += counted;
    if (errApart) {
      errQueue.push_back({errFd, std::move(line), counted});
      errWake.notify_one();
    } else {
      queue.push_back({errFd, std::move(line), counted});
      wake.notify_one();
    }
  }

  // Lines for standard error dropped while it did not move, told once they
  // can be.
  void queueLinesDropped() {
    if (linesDropped == 0) return;
    std::string line = std::string(programName) + ": " + std::to_string(linesDropped) +
                       " lines were not written: standard error was not read fast enough\n";
    linesDropped = 0;
    const size_t counted = line.capacity() + kItemCost;
    queueLine(std::move(line), counted);
  }

  // A write to standard output was held up: records dropped meanwhile, and
  // those told of after it, were dropped for it.
  void heldUpNow() {
    if (untold > 0) untoldStalled = true;
    for (Item& item : queue)
      if (item.untold > 0) item.stalled = true;
  }

  // The true reason: a reader that did not keep up, or only more than
  // standard output could take at once (a file is always writable).
  std::string untoldText(const Item& note) const {
    const char* reason = !note.stalled  ? "they came faster than standard output could take them"
                         : outIsFile    ? "writing standard output stalled"
                                        : "standard output was not read fast enough";
    return std::string(programName) + ": " + std::to_string(note.untold) + " records were not printed: " + reason +
           "\n";
  }
};

OutputWriter::OutputWriter(int outFd, int errFd, std::function<void()> closed, size_t backlog,
                           std::chrono::milliseconds stalledAfter)
    : shared_(std::make_shared<Shared>()) {
  shared_->outFd = outFd;
  shared_->errFd = errFd;
  shared_->backlog = backlog;
  shared_->stalledAfter = stalledAfter;
  shared_->closed = std::move(closed);
  struct stat st {}, errSt {};
  const bool outKnown = ::fstat(outFd, &st) == 0;
  shared_->outIsFile = outKnown && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  shared_->errApart =
      !(outKnown && ::fstat(errFd, &errSt) == 0 && st.st_dev == errSt.st_dev && st.st_ino == errSt.st_ino);
  thread_ = std::thread(&OutputWriter::run, shared_);
  if (shared_->errApart) errThread_ = std::thread(&OutputWriter::runErrors, shared_);
}

OutputWriter::~OutputWriter() {
  bool stuck, errStuck;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closed = nullptr;
    shared_->quit = true;
    shared_->queue.clear();
    shared_->errQueue.clear();
    stuck = shared_->busy;
    errStuck = shared_->errBusy;
  }
  shared_->wake.notify_all();
  shared_->errWake.notify_all();
  // A write nobody will ever read keeps its thread; the process ends with it.
  for (auto [thread, busy] : {std::pair{&thread_, stuck}, std::pair{&errThread_, errStuck}}) {
    if (!thread->joinable()) continue;
    if (busy)
      thread->detach();
    else
      thread->join();
  }
}

bool OutputWriter::print(std::string bytes, uint64_t records) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  if (s.outClosed || bytes.empty()) return false;
  // One batch larger than the bound still goes when nothing waits.
  // What the batch holds in memory, its spare room included.
  const size_t counted = bytes.capacity() + kItemCost;
  const Clock::duration writing = s.busy ? Clock::now() - s.lastMoved : Clock::duration::zero();
  const size_t bound = writing >= s.stalledAfter ? std::min(s.backlog, kStalledBacklog) : s.backlog;
  if (s.queuedOut > 0 && s.queuedOut + counted > bound) {
    s.dropped += records;
    s.untold += records;
    if (s.heldUp(writing)) s.heldUpNow();
    return false;
  }
  s.queueUntold();
  s.queuedOut += counted;
  s.queue.push_back({s.outFd, std::move(bytes), counted});
  lock.unlock();
  s.wake.notify_one();
  return true;
}

void OutputWriter::note(std::string line) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  if (s.errClosed) return;
  const size_t counted = line.capacity() + kItemCost;
  if (s.queuedErr > 0 && s.queuedErr + counted > kNoteBacklog) {
    ++s.linesDropped;
    return;
  }
  s.queueLinesDropped();
  s.queueLine(std::move(line), counted);
}

bool OutputWriter::drain(std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  s.queueUntold();
  s.queueLinesDropped();
  s.wake.notify_one();
  const auto idle = [&] { return s.queue.empty() && !s.busy && s.errQueue.empty() && !s.errBusy; };
  for (;;) {
    if (idle()) return true;
    const uint64_t seen = s.progress;
    if (!s.moved.wait_for(lock, patience, [&] { return s.progress != seen || idle(); })) return false;
  }
}

uint64_t OutputWriter::dropped() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->dropped;
}

void OutputWriter::run(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  std::vector<Shared::Item> batch;
  std::vector<iovec> pieces;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&] { return s.quit || !s.queue.empty(); });
    if (s.queue.empty()) break;
    // Everything waiting for the same descriptor goes in one write, as it
    // stands: a flood's batches are not copied once more.
    const int fd = s.queue.front().fd;
    size_t counted = 0;
    while (!s.queue.empty() && s.queue.front().fd == fd && batch.size() < IOV_MAX) {
      if (s.queue.front().untold > 0) s.queue.front().bytes = s.untoldText(s.queue.front());
      counted += s.queue.front().counted;
      batch.push_back(std::move(s.queue.front()));
      s.queue.pop_front();
    }
    s.busy = true;
    s.lastMoved = Clock::now();
    lock.unlock();

    pieces.clear();
    for (const Shared::Item& item : batch)
      if (!item.bytes.empty()) pieces.push_back({const_cast<char*>(item.bytes.data()), item.bytes.size()});
    const int error = writeAll(fd, pieces, [&] {
      {
        std::lock_guard<std::mutex> moving(s.mutex);
        const Clock::time_point now = Clock::now();
        // Records dropped while this write was held up were dropped for it.
        if (fd == s.outFd && s.heldUp(now - s.lastMoved)) s.heldUpNow();
        s.lastMoved = now;
        ++s.progress;
      }
      s.moved.notify_all();
    });
    batch.clear();

    std::function<void()> closed;
    lock.lock();
    s.busy = false;
    ++s.progress;
    if (fd != s.outFd) s.queuedErr -= std::min(s.queuedErr, counted);
    if (fd == s.outFd) {
      s.queuedOut -= std::min(s.queuedOut, counted);
      if (error != 0 && !s.outClosed) {
        s.outClosed = true;
        // What still waits for standard output will not go either.
        for (auto it = s.queue.begin(); it != s.queue.end();)
          it = it->fd == s.outFd ? s.queue.erase(it) : it + 1;
        s.queuedOut = 0;
        s.untold = 0;
        if (error == EPIPE) {
          closed = s.closed;
        } else {
          std::string line =
              std::string(programName) + ": standard output: " + std::strerror(error) + ": nothing more is printed\n";
          const size_t lineCounted = line.capacity() + kItemCost;
          s.queueLine(std::move(line), lineCounted);
        }
      }
    }
    s.moved.notify_all();
    if (closed) {
      // Told without the lock: the owner may ask something of the writer.
      lock.unlock();
      closed();
      lock.lock();
    }
  }
}

// Standard error's own thread: its lines as they come, each run of them in
// one write.
void OutputWriter::runErrors(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  std::vector<Shared::Item> batch;
  std::vector<iovec> pieces;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.errWake.wait(lock, [&] { return s.quit || !s.errQueue.empty(); });
    if (s.errQueue.empty()) break;
    size_t counted = 0;
    while (!s.errQueue.empty() && batch.size() < IOV_MAX) {
      counted += s.errQueue.front().counted;
      batch.push_back(std::move(s.errQueue.front()));
      s.errQueue.pop_front();
    }
    s.errBusy = true;
    lock.unlock();

    pieces.clear();
    for (const Shared::Item& item : batch) pieces.push_back({const_cast<char*>(item.bytes.data()), item.bytes.size()});
    const bool failed = writeAll(s.errFd, pieces, [] {}) != 0;
    batch.clear();

    lock.lock();
    s.errBusy = false;
    ++s.progress;
    s.queuedErr -= std::min(s.queuedErr, counted);
    if (failed) {
      // Nowhere to say it: what waits, and what comes, is let go.
      s.errClosed = true;
      for (const Shared::Item& item : s.errQueue) s.queuedErr -= std::min(s.queuedErr, item.counted);
      s.errQueue.clear();
    }
    s.moved.notify_all();
  }
}

}  // namespace msm
