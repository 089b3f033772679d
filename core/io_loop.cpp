/*
 * Runs one worker thread that polls the registered clients' descriptors plus an eventfd, and runs
 * posted work and timers between polls. Each pass drains the posted queue, returns if stopping,
 * fires due timers, then builds the pollfd list from each client's wanted() and polls with a
 * timeout that reaches the earliest timer. Other threads append to the posted queue under
 * postedMutex_ and ring the eventfd to cut the poll short. Clients, timers and serials are touched
 * only on the loop thread.
 */
#include "core/io_loop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace msm {

IoLoop& IoLoop::instance() {
  static IoLoop loop;
  return loop;
}

IoLoop::IoLoop() {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    std::perror("eventfd");
    std::abort();
  }
  // The thread starts only after wakeFd_ exists, since run polls it from the first pass.
  thread_ = std::thread([this] { run(); });
  // Named so that top -H, perf and the benchmark can tell it apart.
  pthread_setname_np(thread_.native_handle(), "msm-io");
}

IoLoop::~IoLoop() {
  // Stopping is posted rather than set directly, so the flag is written on the loop thread and
  // work posted earlier still runs; run returns once that pass's posted queue is drained.
  post([this] { stopping_ = true; });
  thread_.join();
  ::close(wakeFd_);
}

void IoLoop::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(std::move(fn));
  }
  wake();
}

void IoLoop::call(const std::function<void()>& fn) {
  if (inLoop()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // m, cv and done live on the caller's stack and are captured by reference; this holds because
  // the caller blocks below until done is set.
  post([&] {
    fn();
    // Notified under the lock: the waiter's locals must outlive the notify.
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
}

// Each entry gets a fresh serial, so a client removed and added again at the same address is told
// apart from its earlier entry.
void IoLoop::add(Client* client) { clients_.push_back({client, nextSerial_++}); }

void IoLoop::remove(Client* client) {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [&](const Entry& e) { return e.client == client; }),
                 clients_.end());
}

uint64_t IoLoop::callLater(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
  const uint64_t id = nextSerial_++;
  timers_.push_back({std::chrono::steady_clock::now() + delay, id, std::move(fn)});
  return id;
}

void IoLoop::cancel(uint64_t id) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; }),
                timers_.end());
}

void IoLoop::wake() {
  // The loop asks its clients again after every pass of its own.
  if (inLoop()) return;
  const uint64_t one = 1;
  ssize_t n;
  do n = ::write(wakeFd_, &one, sizeof one);
  while (n < 0 && errno == EINTR);
}

void IoLoop::runPosted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(postedMutex_);
      if (posted_.empty()) return;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
}

void IoLoop::runDueTimers() {
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < timers_.size();) {
    if (timers_[i].due > now) {
      ++i;
      continue;
    }
    std::function<void()> fn = std::move(timers_[i].fn);
    timers_.erase(timers_.begin() + ptrdiff_t(i));
    fn();
    // now is read once before the scan, so a timer that fn adds with a positive delay is due after
    // it and waits for a later pass.
    i = 0;  // fn may have added or cancelled timers
  }
}

void IoLoop::run() {
  std::vector<pollfd> fds;
  std::vector<Entry> polled;
  for (;;) {
    runPosted();
    if (stopping_) return;
    runDueTimers();

    fds.clear();
    polled.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    int timeout = -1;
    if (!timers_.empty()) {
      auto first = timers_.front().due;
      for (const Timer& t : timers_) first = std::min(first, t.due);
      // Rounding up to whole milliseconds keeps poll from waking just before the timer is due; a
      // deadline already past gives 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
      timeout = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    for (const Entry& e : clients_) {
      const short events = e.client->wanted();
      if (!events || e.client->fd() < 0) continue;
      fds.push_back({e.client->fd(), events, 0});
      polled.push_back(e);
    }
    if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0) continue;  // EINTR
    if (fds[0].revents) {
      uint64_t count;
      while (::read(wakeFd_, &count, sizeof count) > 0) {
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const Entry& was = polled[i - 1];
      // Removed by an earlier client of this pass (its descriptor perhaps
      // closed and reused): not its event.
      const bool still = std::any_of(clients_.begin(), clients_.end(), [&](const Entry& e) {
        return e.client == was.client && e.serial == was.serial;
      });
      if (still) was.client->ready(fds[i].revents);
    }
  }
}

}  // namespace msm
