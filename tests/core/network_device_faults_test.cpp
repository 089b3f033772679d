// Remote ports that misbehave: one that resets every connection it takes,
// one that takes the connection and never answers the serial-port option.
// Each is a listener of the test's own; the engine reaches it through COM1,
// a link to rfc2217://127.0.0.1:PORT.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "core/net/network_device.h"
#include "net_engine_fixture.h"

using namespace nettest;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// Closed with a reset, not a goodbye: as a server that refuses every
// client once it has taken it.
void resetAtOnce(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

// When the kernel made the connection, however late the test took it: the
// server has sent nothing on it since, so "last data sent" counts from its
// handshake. The test's own delays (a busy machine) do not move it.
Clock::time_point madeAt(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  const auto now = Clock::now();
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return now;
  return now - milliseconds(info.tcpi_last_data_sent);
}

class RemoteFaults : public NetworkEngine {
 protected:
  std::optional<LoopbackListener> remote{std::in_place};
  void linkRemote() { ASSERT_TRUE(linkDevice("rfc2217://127.0.0.1:" + std::to_string(remote->port()))); }

  // Takes every connection for `seconds` and resets it, meanwhile calling
  // `meanwhile` between looks; gives when each was made.
  std::vector<Clock::time_point> resetEveryConnection(int seconds, const std::function<void()>& meanwhile = {}) {
    std::vector<Clock::time_point> made;
    for (const auto until = Clock::now() + std::chrono::seconds(seconds); Clock::now() < until;) {
      if (meanwhile) meanwhile();
      const int fd = remote->accept(100);
      if (fd < 0) continue;
      made.push_back(madeAt(fd));
      resetAtOnce(fd);
    }
    // Nobody listens from now on: every later attempt is refused, so the
    // port stays in error instead of being found open in the backlog.
    remote.reset();
    return made;
  }

  // The watch tries again every kRetryMs: two attempts closer than most of
  // that were not one at a time.
  static void expectOneAtATime(const std::vector<Clock::time_point>& made) {
    ASSERT_GE(made.size(), 3u) << "the port was not tried again";
    for (size_t i = 1; i < made.size(); ++i)
      EXPECT_GE(std::chrono::duration_cast<milliseconds>(made[i] - made[i - 1]).count(),
                msm::net::NetworkDevice::kRetryMs * 3 / 4)
          << "attempt " << i << ", in ms after the one before";
  }
};

// The port is tried again every few seconds, one attempt at a time: never
// two connections in the same moment, however the resets fall.
TEST_F(RemoteFaults, AServerThatResetsEveryConnectionIsTriedOneAttemptAtATime) {
  linkRemote();
  start();
  expectOneAtATime(resetEveryConnection(11));
  EXPECT_TRUE(status(0, "ERROR")) << engine->status(0).detail.toStdString();
}

// Each line an application sets, and each change of the panel, is brought
// into force, opening the device when it is not open; while the device's
// server resets everything, that is no reason to connect more often than
// the watch does.
TEST_F(RemoteFaults, SettingsComingAgainAndAgainDoNotHurryTheAttempts) {
  linkRemote();
  start();
  int opened = 0;
  auto lastOpening = Clock::now();
  const auto made = resetEveryConnection(9, [&] {
    if (Clock::now() - lastOpening < milliseconds(300)) return;
    lastOpening = Clock::now();
    // As an application's setting or the user's edit does.
    engine->applyPanel();
    ++opened;
  });
  EXPECT_GE(opened, 5);
  expectOneAtATime(made);
  EXPECT_TRUE(status(0, "ERROR")) << engine->status(0).detail.toStdString();
}

// A server that takes the connection and stays silent (a plain TCP service
// on the port, a telnet server that ignores options) would otherwise show
// PORT OPEN for ever while nothing reaches the line: after a few seconds it
// is a server that does not speak the option, refused and not tried again.
TEST_F(RemoteFaults, AServerThatNeverAnswersTheOptionIsGivenUp) {
  linkRemote();
  start();
  const int fd = remote->accept(10000);
  ASSERT_GE(fd, 0);
  const auto made = madeAt(fd);
  // What it is sent is read and never answered.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        char sink[256];
        while (::read(fd, sink, sizeof sink) > 0) {
        }
        return engine->status(0).caption == "ERROR";
      },
      msm::net::NetworkDevice::kAnswerWaitMs + 10000))
      << engine->status(0).caption << ": " << engine->status(0).detail.toStdString();
  // Not given up before its time: the wait counts from the connection.
  EXPECT_GE(Clock::now() - made, milliseconds(msm::net::NetworkDevice::kAnswerWaitMs - 50));
  const std::string detail = engine->status(0).detail.toStdString();
  EXPECT_NE(detail.find("does not answer"), std::string::npos) << detail;
  EXPECT_NE(detail.find("RFC 2217"), std::string::npos) << detail;
  // Only the user can mend that: nobody comes back to try again.
  EXPECT_EQ(remote->accept(msm::net::NetworkDevice::kRetryMs + 1000), -1);
  EXPECT_EQ(engine->status(0).caption, "ERROR");
  ::close(fd);
}

}  // namespace
