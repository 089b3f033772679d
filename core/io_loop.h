#pragma once
// One thread that waits on the ports' descriptors and moves their bytes, so
// the traffic never waits for the screen, the disk or the event loop.
//
// Ownership: once a port hands a descriptor to the loop, only the loop's
// thread reads, writes, polls or closes it, and the state that goes with it
// is touched only there. Other threads reach that state by posting work to
// the loop (post, call); the loop reaches them by queued Qt calls. There is
// no lock around port state: what is shared across threads (the engine's
// chunks on their way to be recorded) has a lock of its own, held briefly.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace msm {

class IoLoop {
 public:
  // A descriptor served by the loop. Every call comes on the loop's thread.
  class Client {
   public:
    virtual ~Client() = default;
    // The descriptor and the poll events wanted now (0: leave it alone).
    virtual int fd() const = 0;
    virtual short wanted() const = 0;
    virtual void ready(short revents) = 0;
  };

  static IoLoop& instance();

  // True on the loop's own thread.
  bool inLoop() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Runs fn on the loop's thread, after everything posted before it. Any thread.
  void post(std::function<void()> fn);
  // Runs fn on the loop's thread and waits until it has run; at once when
  // called there. The loop never waits for another thread, so this cannot
  // deadlock as long as fn does not wait for the caller's thread.
  void call(const std::function<void()>& fn);

  // Loop thread only. After remove() the client is never called again, so
  // its descriptor may be closed.
  void add(Client* client);
  void remove(Client* client);

  // Loop thread only: calls fn on the loop's thread once delay has passed,
  // unless cancelled before.
  uint64_t callLater(std::chrono::steady_clock::duration delay, std::function<void()> fn);
  void cancel(uint64_t id);

  // Has the loop ask its clients again what they want. Any thread.
  void wake();

  ~IoLoop();
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

 private:
  IoLoop();
  void run();
  void runPosted();
  void runDueTimers();

  struct Entry {
    Client* client;
    uint64_t serial;
  };
  struct Timer {
    std::chrono::steady_clock::time_point due;
    uint64_t id;
    std::function<void()> fn;
  };
  // The loop thread's own.
  std::vector<Entry> clients_;
  std::vector<Timer> timers_;
  uint64_t nextSerial_ = 1;
  bool stopping_ = false;

  // Shared with posting threads.
  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;

  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace msm
