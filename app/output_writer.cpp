#include "app/output_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/program_version.h"

namespace msm {

struct OutputWriter::Shared {
  struct Item {
    int fd;
    std::string bytes;
  };
  int outFd;
  int errFd;
  size_t backlog;
  std::mutex mutex;
  std::condition_variable wake;   // work for the writer, or quit
  std::condition_variable moved;  // something was written, or the writer is idle
  std::deque<Item> queue;
  size_t queuedOut = 0;  // bytes for standard output waiting
  bool busy = false;     // the writer is in a write
  bool quit = false;
  // Standard output cannot be written any more (its reader went away, or
  // it failed): nothing more is queued for it.
  bool outClosed = false;
  uint64_t progress = 0;  // writes done
  uint64_t dropped = 0;
  uint64_t untold = 0;  // dropped and not yet told on standard error
  std::function<void()> closed;

  void queueUntold() {
    if (untold == 0) return;
    queue.push_back({errFd, std::string(programName) + ": " + std::to_string(untold) +
                                " records were not printed: standard output was not read\n"});
    untold = 0;
  }
};

OutputWriter::OutputWriter(int outFd, int errFd, std::function<void()> closed, size_t backlog)
    : shared_(std::make_shared<Shared>()) {
  shared_->outFd = outFd;
  shared_->errFd = errFd;
  shared_->backlog = backlog;
  shared_->closed = std::move(closed);
  thread_ = std::thread(&OutputWriter::run, shared_);
}

OutputWriter::~OutputWriter() {
  bool stuck;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closed = nullptr;
    shared_->quit = true;
    shared_->queue.clear();
    stuck = shared_->busy;
  }
  shared_->wake.notify_all();
  // A write nobody will ever read keeps its thread; the process ends with it.
  if (stuck)
    thread_.detach();
  else
    thread_.join();
}

bool OutputWriter::print(std::string bytes, uint64_t records) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  if (s.outClosed || bytes.empty()) return false;
  // One batch larger than the bound still goes when nothing waits.
  if (s.queuedOut > 0 && s.queuedOut + bytes.size() > s.backlog) {
    s.dropped += records;
    s.untold += records;
    return false;
  }
  s.queueUntold();
  s.queuedOut += bytes.size();
  s.queue.push_back({s.outFd, std::move(bytes)});
  lock.unlock();
  s.wake.notify_one();
  return true;
}

void OutputWriter::note(std::string line) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->queue.push_back({shared_->errFd, std::move(line)});
  }
  shared_->wake.notify_one();
}

bool OutputWriter::drain(std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  s.queueUntold();
  s.wake.notify_one();
  for (;;) {
    if (s.queue.empty() && !s.busy) return true;
    const uint64_t seen = s.progress;
    if (!s.moved.wait_for(lock, patience, [&] { return s.progress != seen || (s.queue.empty() && !s.busy); }))
      return false;
  }
}

uint64_t OutputWriter::dropped() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->dropped;
}

void OutputWriter::run(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&] { return s.quit || !s.queue.empty(); });
    if (s.queue.empty()) break;
    // Everything waiting for the same descriptor goes in one write.
    Shared::Item item = std::move(s.queue.front());
    s.queue.pop_front();
    while (!s.queue.empty() && s.queue.front().fd == item.fd) {
      item.bytes += s.queue.front().bytes;
      s.queue.pop_front();
    }
    s.busy = true;
    lock.unlock();

    int error = 0;
    for (size_t at = 0; at < item.bytes.size();) {
      const ssize_t n = ::write(item.fd, item.bytes.data() + at, item.bytes.size() - at);
      if (n >= 0) {
        at += size_t(n);
      } else if (errno != EINTR) {
        error = errno;
        break;
      }
    }

    lock.lock();
    s.busy = false;
    ++s.progress;
    if (item.fd == s.outFd) {
      s.queuedOut -= std::min(s.queuedOut, item.bytes.size());
      if (error != 0 && !s.outClosed) {
        s.outClosed = true;
        // What still waits for standard output will not go either.
        for (auto it = s.queue.begin(); it != s.queue.end();)
          it = it->fd == s.outFd ? s.queue.erase(it) : it + 1;
        s.queuedOut = 0;
        s.untold = 0;
        if (error == EPIPE) {
          if (s.closed) s.closed();
        } else {
          s.queue.push_back({s.errFd, std::string(programName) + ": standard output: " +
                                          std::strerror(error) + ": nothing more is printed\n"});
        }
      }
    }
    s.moved.notify_all();
  }
}

}  // namespace msm
