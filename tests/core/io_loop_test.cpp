// The I/O thread: timed calls and clients that come and go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/io_loop.h"

using msm::IoLoop;
using namespace std::chrono_literals;

namespace {

// A pipe's read end, counting the calls it gets.
struct PipeClient : IoLoop::Client {
  PipeClient() { EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
  ~PipeClient() override {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fd() const override { return fds[0]; }
  short wanted() const override { return on ? POLLIN : 0; }
  void ready(short) override {
    char buf[256];
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
    ++calls;
  }
  int fds[2] = {-1, -1};
  bool on = true;  // the loop thread's
  std::atomic<int> calls{0};
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(IoLoop, TimedCallsRunOnTheLoopThreadUnlessCancelled) {
  IoLoop& loop = IoLoop::instance();
  std::atomic<int> fired{0};
  std::thread::id ranOn;
  const auto start = std::chrono::steady_clock::now();
  std::atomic<long long> firedAfterMs{-1};
  loop.call([&] {
    loop.callLater(20ms, [&] {
      ranOn = std::this_thread::get_id();
      firedAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      ++fired;
    });
    loop.cancel(loop.callLater(10ms, [&] { fired += 100; }));
  });
  ASSERT_TRUE(waitFor([&] { return fired.load() > 0; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(fired.load(), 1) << "the cancelled call ran";
  EXPECT_GE(firedAfterMs.load(), 20);
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(IoLoop, ARemovedClientIsNeverCalledAgain) {
  IoLoop& loop = IoLoop::instance();
  PipeClient client;
  loop.call([&] { loop.add(&client); });
  ASSERT_EQ(::write(client.fds[1], "x", 1), 1);
  ASSERT_TRUE(waitFor([&] { return client.calls.load() == 1; }));

  // Switched off: readable, yet left alone; switched on again after a wake.
  loop.call([&] { client.on = false; });
  std::this_thread::sleep_for(5ms);
  ASSERT_EQ(::write(client.fds[1], "y", 1), 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(client.calls.load(), 1);
  loop.call([&] { client.on = true; });
  ASSERT_TRUE(waitFor([&] { return client.calls.load() == 2; }));

  // Removed while its descriptor is readable: no further call, even from a
  // poll that had already begun.
  loop.call([&] {
    EXPECT_EQ(::write(client.fds[1], "z", 1), 1);
    loop.remove(&client);
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(client.calls.load(), 2);
}

TEST(IoLoop, PostedWorkRunsOnTheLoopThreadInOrderAndCallWaitsForIt) {
  IoLoop& loop = IoLoop::instance();
  std::vector<int> order;  // the loop thread's own until call() returns
  std::thread::id ranOn;
  for (int i = 0; i < 100; ++i) loop.post([&order, i] { order.push_back(i); });
  loop.call([&] {
    ranOn = std::this_thread::get_id();
    order.push_back(100);
  });
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[size_t(i)], i);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  // A call made on the loop thread runs at once instead of waiting for itself.
  bool nestedRan = false;
  loop.call([&] { loop.call([&] { nestedRan = true; }); });
  EXPECT_TRUE(nestedRan);
}
