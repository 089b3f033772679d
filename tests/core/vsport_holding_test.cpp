// Who holds the virtual port and what it set, however briefly; what waits in
// it while the engine cannot take more; and its threads.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "vsport_fixture.h"

using namespace msmtest;
using namespace vsporttest;

namespace {

int openApp(const std::string& link) {
  return ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Reads want bytes from a non-blocking fd, waiting on poll; no event loop,
// so it may run on any thread.
std::string readPolled(int fd, size_t want, int timeoutMs) {
  std::string got;
  const QDeadlineTimer deadline(timeoutMs);
  char buf[4096];
  while (got.size() < want) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n > 0) {
      got.append(buf, size_t(n));
      continue;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || deadline.hasExpired()) break;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime())));
  }
  return got;
}

bool setSpeed(int fd, speed_t code) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfsetspeed(&t, code);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

speed_t speedOf(const std::string& link) {
  const int fd = openApp(link);
  termios t{};
  const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0;
  if (fd >= 0) ::close(fd);
  return ok ? cfgetospeed(&t) : speed_t(-1);
}

// stopBits 2 or, for the others, one stop bit.
msm::LineSettings line(uint32_t baud, int stopBits = -1) {
  msm::LineSettings l;
  l.baud = baud;
  l.stopBits = stopBits == 2 ? msm::StopBits::Two : msm::StopBits::One;
  return l;
}

// The log alternates "open" and "close" (settings may come between), and
// ends closed.
bool alternates(const ReportLog& log) {
  bool open = false;
  for (const auto& e : log.entries()) {
    if (e == "open" || e == "close") {
      if ((e == "open") == open) return false;
      open = !open;
    }
  }
  return !open;
}

}  // namespace

TEST(VSPortHolding, QuickCyclesLoseNoAnswer) {
  // The engine answering at once, and a device answering a moment later:
  // either way the application holds the port until it has read.
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
  };
  const Case cases[] = {{"answered at once", std::chrono::milliseconds(0)},
                        {"answered a moment later", std::chrono::milliseconds(2)}};
  for (const auto& c : cases) {
    LinkedPort p;
    ASSERT_TRUE(p.open());
    p.sink.setAnswer([&](const std::string& request) {
      std::string answer = request;
      for (char& ch : answer) ch = char(toupper(ch));
      if (c.delay.count() == 0)
        p.port.write(answer.data(), answer.size());
      else
        msm::IoLoop::instance().callLater(c.delay,
                                          [&, answer] { p.port.write(answer.data(), answer.size()); });
    });
    const int cycles = 300;
    std::atomic<int> lost{0};
    std::atomic<bool> done{false};
    std::thread application([&] {
      for (int i = 0; i < cycles; ++i) {
        const int fd = openApp(p.link());
        const std::string request = "at+q" + std::to_string(i) + "\r";
        std::string expected = request;
        for (char& ch : expected) ch = char(toupper(ch));
        if (fd < 0 || ::write(fd, request.data(), request.size()) != ssize_t(request.size()) ||
            readPolled(fd, expected.size(), 2000) != expected)
          ++lost;
        if (fd >= 0) ::close(fd);
      }
      done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 120000)) << c.name;
    application.join();
    EXPECT_EQ(lost, 0) << c.name;
    std::string requests;
    for (int i = 0; i < cycles; ++i) requests += "at+q" + std::to_string(i) + "\r";
    EXPECT_EQ(p.sink.received(), requests) << c.name;
    ASSERT_TRUE(p.log.waitForLast("close")) << c.name;
    EXPECT_TRUE(alternates(p.log)) << c.name << ": " << p.log.text();
    p.sink.setAnswer(nullptr);
  }
}

TEST(VSPortHolding, BytesRightAfterAnOpeningNotYetHeardOfAreDelivered) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  for (int run = 0; run < 20; ++run) {
    int fd = -1;
    // On the I/O thread itself: the notice of the opening cannot have been
    // read when the device's bytes come.
    onLoop([&] {
      fd = openApp(p.link());
      p.port.write("RING\r\n", 6);
    });
    ASSERT_GE(fd, 0);
    ASSERT_EQ(readPolled(fd, 6, 2000), "RING\r\n") << run;
    ::close(fd);
    ASSERT_TRUE(p.log.waitForLast("close")) << run;
  }
  EXPECT_TRUE(alternates(p.log)) << p.log.text();
}

TEST(VSPortHolding, ThePortStaysOpenUntilTheLastOpenerCloses) {
  struct Case {
    const char* name;
    bool waitForTheOpening;  // before the first opener closes
  };
  const Case cases[] = {{"one closes once the opening was heard", true}, {"one closes at once", false}};
  for (const auto& c : cases) {
    LinkedPort p;
    ASSERT_TRUE(p.open());
    for (int run = 0; run < 25; ++run) {
      // Two openings back to back: the kernel may merge their notices.
      const int first = openApp(p.link());
      const int second = openApp(p.link());
      ASSERT_GE(first, 0);
      ASSERT_GE(second, 0);
      if (c.waitForTheOpening) {
        ASSERT_TRUE(p.log.waitForLast("open")) << c.name << " " << run;
      }
      ::close(first);
      // The device's bytes still reach the one left.
      const std::string bytes = "run " + std::to_string(run);
      p.write(bytes);
      EXPECT_EQ(readPolled(second, bytes.size(), 2000), bytes) << c.name << " " << run;
      EXPECT_TRUE(p.port.applicationHoldsPort()) << c.name << " " << run;
      ASSERT_TRUE(p.log.waitForLast("open")) << c.name << " " << run;
      ::close(second);
      ASSERT_TRUE(p.log.waitForLast("close")) << c.name << " " << run;
      EXPECT_EQ(p.log.text(), "open, close") << c.name << " " << run;
      p.log.clear();
    }
  }
}

TEST(VSPortHolding, EverySettingIsReportedHoweverBrieflyThePortIsHeld) {
  LinkedPort p;
  p.port.setLineInForce(line(9600, 0));
  ASSERT_TRUE(p.open());
  struct Case {
    const char* name;
    speed_t code;
    const char* report;
  };
  const Case cases[] = {{"19200", B19200, "set baud 19200 stops 0"},
                        {"57600", B57600, "set baud 57600 stops 0"},
                        {"the same again", B57600, "set baud 57600 stops 0"},
                        {"back to the first", B9600, "set baud 9600 stops 0"}};
  speed_t left = B9600;
  for (const auto& c : cases) {
    // Open, set, close, with no pause between, as `stty -F COM10 19200`.
    const int fd = openApp(p.link());
    ASSERT_GE(fd, 0) << c.name;
    // The port shows each opener what the last one set.
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0) << c.name;
    EXPECT_EQ(cfgetospeed(&t), left) << c.name;
    ASSERT_TRUE(setSpeed(fd, c.code)) << c.name;
    ::close(fd);
    ASSERT_TRUE(p.log.waitForLast("close")) << c.name;
    EXPECT_EQ(p.log.text(), std::string("open, ") + c.report + ", close") << c.name;
    p.log.clear();
    left = c.code;
  }
}

TEST(VSPortHolding, AHangUpIsReportedButNotKept) {
  LinkedPort p;
  p.port.setLineInForce(line(9600, 0));
  ASSERT_TRUE(p.open());
  {
    PtyApp app(p.link());
    ASSERT_TRUE(app.setBaud(19200));
    ASSERT_TRUE(p.log.waitForLast("set baud 19200 stops 0"));
    ASSERT_TRUE(setSpeed(app.fd(), B0));
    ASSERT_TRUE(p.log.waitForLast("set baud 0")) << p.log.text();
  }
  ASSERT_TRUE(p.log.waitForLast("close"));
  EXPECT_EQ(p.log.text(), "open, set baud 19200 stops 0, set baud 0, close");
  // The last real speed stays, not the hang-up.
  EXPECT_EQ(speedOf(p.link()), speed_t(B19200));
}

TEST(VSPortHolding, TheOfferedLineIsShownWhereNoApplicationSetItsOwn) {
  struct Case {
    const char* name;
    // Steps with the port open; `app` is set while an application holds it.
    std::function<void(LinkedPort&)> steps;
    speed_t nextSees;
    bool twoStops;
  };
  const Case cases[] = {
      {"offered while nobody holds the port", [](LinkedPort& p) { p.port.setLineInForce(line(19200, 2)); },
       B19200, true},
      {"a hang-up is no speed to offer",
       [](LinkedPort& p) {
         p.port.setLineInForce(line(4800, 0));
         p.port.setLineInForce(line(0, -1));
       },
       B4800, false},
      {"offered after the application's own setting: newer, kept for the next",
       [](LinkedPort& p) {
         PtyApp app(p.link());
         ASSERT_TRUE(app.setBaud(38400));
         ASSERT_TRUE(p.log.waitForLast("set baud 38400 stops 0"));
         p.port.setLineInForce(line(57600, -1));
         termios t{};
         ASSERT_EQ(tcgetattr(app.fd(), &t), 0);
         EXPECT_EQ(cfgetospeed(&t), speed_t(B38400)) << "not under the application's feet";
       },
       B57600, false},
      {"offered before the application's own setting: the application's stays",
       [](LinkedPort& p) {
         PtyApp app(p.link());
         ASSERT_TRUE(p.log.waitForLast("open"));
         p.port.setLineInForce(line(57600, -1));
         ASSERT_TRUE(app.setBaud(38400));
         ASSERT_TRUE(p.log.waitForLast("set baud 38400 stops 0"));
       },
       B38400, false},
  };
  for (const auto& c : cases) {
    LinkedPort p;
    p.port.setLineInForce(line(9600, 0));
    ASSERT_TRUE(p.open()) << c.name;
    c.steps(p);
    if (p.log.size()) {
      ASSERT_TRUE(p.log.waitForLast("close")) << c.name;
    }
    const int fd = openApp(p.link());
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0) << c.name;
    EXPECT_EQ(cfgetospeed(&t), c.nextSees) << c.name;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << c.name;
    ::close(fd);
  }
}

TEST(VSPortHolding, ABusyEngineHoldsTheApplicationBack) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  PtyApp app(p.link());
  ASSERT_TRUE(p.log.waitFor(1));
  p.sink.setMayRead(false);
  // Written until the pty is full: the application is held, as on a busy line.
  const std::string bytes = testPattern(200000);
  size_t written = 0;
  for (;;) {
    const ssize_t n = ::write(app.fd(), bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  ASSERT_EQ(errno, EAGAIN);
  EXPECT_LT(written, bytes.size());
  // The port is alive all the same, and took nothing.
  p.write("x");
  EXPECT_EQ(app.read(1), "x");
  EXPECT_EQ(p.sink.receivedSize(), 0u);

  p.sink.setMayRead(true);
  msm::IoLoop::instance().wake();
  ASSERT_TRUE(writeAll(app.fd(), bytes.substr(written), 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.sink.receivedSize() >= bytes.size(); }, 10000));
  EXPECT_TRUE(p.sink.received() == bytes);
}

TEST(VSPortHolding, RefusedBytesWaitAndNothingNewerPassesThem) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  PtyApp app(p.link());
  ASSERT_TRUE(p.log.waitFor(1));
  p.sink.setAccepting(false);
  ASSERT_TRUE(app.write("first"));
  size_t waiting = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        onLoop([&] { waiting = p.port.waiting(); });
        return waiting == 5;
      },
      1000));
  ASSERT_TRUE(app.write("second"));
  // A round trip: the port ran, and still offered nothing newer.
  p.write("x");
  EXPECT_EQ(app.read(1), "x");
  onLoop([&] { waiting = p.port.waiting(); });
  EXPECT_EQ(waiting, 5u);
  EXPECT_EQ(p.sink.receivedSize(), 0u);

  std::string taken;
  onLoop([&] {
    p.sink.setAccepting(true);
    taken = p.port.takeWaiting();
  });
  EXPECT_EQ(taken, "first");
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.sink.receivedSize() >= 6; }, 1000));
  EXPECT_EQ(p.sink.received(), "second");
}

namespace {

// Times the I/O thread has gone back to sleep so far: one per wake-up. Being
// preempted while it ran (a busy machine) is not a wake-up, so the
// involuntary switches are not counted.
long ioThreadSwitches() {
  long total = -1;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      const std::string task = std::string("/proc/self/task/") + e->d_name;
      std::string comm;
      std::getline(std::ifstream(task + "/comm"), comm);
      if (comm != "msm-io") continue;
      std::ifstream status(task + "/status");
      total = 0;
      for (std::string l; std::getline(status, l);)
        if (l.rfind("voluntary_ctxt_switches:", 0) == 0)
          total += std::stol(l.substr(l.find(':') + 1));
    }
    closedir(d);
  }
  return total;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

TEST(VSPortHolding, IdlesWithoutWork) {
  struct Case {
    const char* name;
    bool application;
    size_t exchanged;    // first sent each way and read
    size_t unreadBytes;  // then written to an application that does not read
    bool silentKernel;   // the application cleared EXTPROC: settings are polled
    long maxWakeups;     // of the I/O thread in half a second
  };
  const Case cases[] = {
      {"no application", false, 0, 0, false, 2},
      {"application connected, no traffic", true, 0, 0, false, 2},
      {"application connected, after traffic", true, 100000, 0, false, 2},
      {"application not reading, bytes queued", true, 0, 200000, false, 2},
      {"application that silenced the kernel's reports", true, 0, 0, true, 8},
  };
  for (const auto& c : cases) {
    LinkedPort p;
    ASSERT_TRUE(p.open()) << c.name;
    std::unique_ptr<PtyApp> app;
    if (c.application) {
      app = std::make_unique<PtyApp>(p.link());
      ASSERT_TRUE(p.log.waitFor(1)) << c.name;
    } else {
      // One application came and went: the master must not be left hung up.
      {
        PtyApp gone(p.link());
        ASSERT_TRUE(gone.write("."));
      }
      ASSERT_TRUE(p.log.waitForLast("close")) << c.name;
    }
    if (c.exchanged) {
      const std::string bytes = testPattern(c.exchanged);
      ASSERT_TRUE(app->write(bytes)) << c.name;
      ASSERT_TRUE(QTest::qWaitFor([&] { return p.sink.receivedSize() >= bytes.size(); }, 5000)) << c.name;
      p.write(bytes);
      ASSERT_EQ(app->read(bytes.size(), 10000).size(), bytes.size()) << c.name;
    }
    if (c.unreadBytes) p.write(testPattern(c.unreadBytes));
    if (c.silentKernel) {
      termios t{};
      ASSERT_EQ(tcgetattr(app->fd(), &t), 0);
      t.c_lflag &= ~tcflag_t(EXTPROC);
      ASSERT_EQ(tcsetattr(app->fd(), TCSANOW, &t), 0);
    }
    // Settled: a round trip when someone listens.
    if (c.application && !c.unreadBytes) {
      p.write("s");
      ASSERT_EQ(app->read(1), "s") << c.name;
    }

    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    const long switches0 = ioThreadSwitches();
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    const long wakeups = ioThreadSwitches() - switches0;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpuMs = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    ASSERT_GE(switches0, 0) << "the I/O thread is found";
    EXPECT_LE(wakeups, c.maxWakeups) << c.name;
    if (!kSanitized) {
      EXPECT_LT(cpuMs, 10.0) << c.name;
    }
    if (c.unreadBytes) {
      // The queue was held, not dropped: the application gets all of it.
      EXPECT_EQ(app->read(c.unreadBytes, 10000), testPattern(c.unreadBytes)) << c.name;
    }
  }
}

TEST(VSPortThreads, ReopeningByNameWhileTrafficFlows) {
  // Run under ThreadSanitizer (-DMSM_TSAN=ON) this shows whether the main
  // thread's calls and the I/O thread's work share any state unguarded.
  LinkedPort p;
  ASSERT_TRUE(p.open());
  p.sink.setAnswer([&](const std::string& bytes) { p.port.write(bytes.data(), bytes.size()); });
  std::atomic<bool> stop{false};
  std::atomic<size_t> echoed{0};
  std::thread application([&] {
    const std::string pattern = testPattern(4096);
    char buf[4096];
    while (!stop) {
      const int fd = openApp(p.link());
      if (fd < 0) {
        // Between two ports: wait for the link to come back.
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 1);
        continue;
      }
      for (bool alive = true; alive && !stop;) {
        pollfd pf{fd, POLLIN | POLLOUT, 0};
        ::poll(&pf, 1, 10);
        if (pf.revents & POLLOUT) alive = ::write(fd, pattern.data(), pattern.size()) >= 0 || errno == EAGAIN;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) echoed += size_t(n);
        if (n == 0 || (n < 0 && errno != EAGAIN) || (pf.revents & (POLLHUP | POLLERR))) alive = false;
      }
      ::close(fd);
    }
  });
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(p.open()) << i << ": " << p.port.errorString().toStdString();
    // What the status asks at any moment.
    EXPECT_TRUE(p.port.isOpenAs("COM10"));
    EXPECT_FALSE(p.port.where().isEmpty());
    EXPECT_TRUE(p.port.errorString().isEmpty()) << p.port.errorString().toStdString();
    if (i % 7 == 0) p.port.purge();
    if (i % 11 == 0) p.port.setLineInForce(line(i % 2 ? 9600 : 19200, 0));
    if (i % 10 == 0) QTest::qWait(2);
  }
  // The last one carries the flood too.
  const size_t before = echoed;
  ASSERT_TRUE(QTest::qWaitFor([&] { return echoed > before + 100000; }, 10000));
  stop = true;
  application.join();
  p.sink.setAnswer(nullptr);
  EXPECT_GT(p.sink.receivedSize(), 0u);
}
