// Looking a host up for the I/O thread: the answer comes on that thread,
// never from inside the call that asked, and a lookup forgotten is never
// answered.
#include "core/net/name_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/io_loop.h"

using msm::IoLoop;
using msm::net::NameLookup;
using msm::net::SocketAddress;

namespace {

struct Heard {
  std::mutex m;
  bool answered = false;
  bool onLoop = false;
  size_t addresses = 0;
  std::string error;
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds most) {
  const auto end = std::chrono::steady_clock::now() + most;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string machineName() {
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

TEST(NameLookup, AnswersOnTheLoopThreadAfterTheCallThatAsked) {
  // In figures, at once; a name of this machine, on a thread of its own
  // (skipped where the machine does not know its own name).
  const std::string name = machineName();
  std::string why;
  const bool nameKnown = !name.empty() && !msm::net::resolve(name, 7000, false, &why).empty();
  std::vector<std::string> hosts = {"127.0.0.1", "::1", "localhost"};
  if (nameKnown) hosts.push_back(name);
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    NameLookup lookup;
    Heard heard;
    bool answeredWithin = true;
    std::string error;
    IoLoop::instance().call([&] {
      ASSERT_TRUE(lookup.start(
          host, 7000,
          [&](std::vector<SocketAddress> found, const std::string& why) {
            std::lock_guard<std::mutex> lock(heard.m);
            heard.answered = true;
            heard.onLoop = IoLoop::instance().inLoop();
            heard.addresses = found.size();
            heard.error = why;
          },
          &error))
          << error;
      std::lock_guard<std::mutex> lock(heard.m);
      answeredWithin = heard.answered;
    });
    EXPECT_FALSE(answeredWithin);
    ASSERT_TRUE(waitFor(
        [&] {
          std::lock_guard<std::mutex> lock(heard.m);
          return heard.answered;
        },
        std::chrono::seconds(10)));
    std::lock_guard<std::mutex> lock(heard.m);
    EXPECT_TRUE(heard.onLoop);
    EXPECT_GT(heard.addresses, 0u) << heard.error;
    IoLoop::instance().call([&] { EXPECT_FALSE(lookup.busy()); });
  }
}

TEST(NameLookup, ALookupForgottenIsNeverAnswered) {
  const std::string name = machineName();
  std::atomic<int> answers{0};
  auto cancelled = std::make_unique<NameLookup>();
  auto destroyed = std::make_unique<NameLookup>();
  std::string error;
  // Both belong to the loop's thread, destruction included.
  IoLoop::instance().call([&] {
    ASSERT_TRUE(cancelled->start(
        "127.0.0.1", 7000, [&](auto, const std::string&) { ++answers; }, &error));
    cancelled->cancel();
    EXPECT_FALSE(cancelled->busy());
    // A name: its thread may still be asking when the lookup is gone.
    ASSERT_TRUE(destroyed->start(
        name.empty() ? "localhost" : name, 7000, [&](auto, const std::string&) { ++answers; }, &error));
    destroyed.reset();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  IoLoop::instance().call([&] { cancelled.reset(); });
  EXPECT_EQ(answers.load(), 0);
}

}  // namespace
