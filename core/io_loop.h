#pragma once
// One thread that waits on the ports' descriptors and moves their bytes, so
// the traffic never waits for the screen, the disk or the event loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace msm {

class IoLoop {
 public:
  // A descriptor served by the loop. Both calls come on the loop's thread
  // with the lock held.
  class Client {
   public:
    virtual ~Client() = default;
    // The descriptor and the poll events wanted now (0: leave it alone).
    virtual int fd() const = 0;
    virtual short wanted() const = 0;
    virtual void ready(short revents) = 0;
  };

  static IoLoop& instance();

  // Guards the state of every client; recursive, so a client may call
  // another one (a port forwarding into the other) under it.
  std::recursive_mutex& mutex() { return mutex_; }

  // With the lock held. After remove() returns the client is never called
  // again, so its descriptor may be closed.
  void add(Client* client);
  void remove(Client* client);
  // What a client wants changed: the loop looks again. Any thread.
  void wake();

  // With the lock held: calls `fn` on the loop's thread, under the lock,
  // once `delay` has passed, unless cancelled before.
  uint64_t callLater(std::chrono::steady_clock::duration delay, std::function<void()> fn);
  void cancel(uint64_t id);

  ~IoLoop();

 private:
  IoLoop();
  void run();

  struct Entry {
    Client* client;
    uint64_t serial;
  };
  std::recursive_mutex mutex_;
  std::vector<Entry> clients_;
  struct Timer {
    std::chrono::steady_clock::time_point due;
    uint64_t id;
    std::function<void()> fn;
  };
  std::vector<Timer> timers_;
  uint64_t nextSerial_ = 1;
  int wakeFd_ = -1;
  bool stopping_ = false;
  std::thread thread_;
};

// Holds the loop's lock for a scope.
using IoLock = std::lock_guard<std::recursive_mutex>;

}  // namespace msm
