// The virtual port over a real pseudo-terminal, with the application's side
// played by plain POSIX calls on the published link.
#include "core/vsport.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "core/termios2.h"
#include "loop_pass.h"
#include "vsport_fixture.h"

using namespace msmtest;
using namespace vsporttest;

namespace {

bool setCustomBaud(int fd, unsigned baud) {
  msm::KernelTermios2 t{};
  if (ioctl(fd, msm::kGetTermios2, &t) != 0) return false;
  t.c_cflag &= ~tcflag_t(CBAUD);
  t.c_cflag |= msm::kOtherBaud;
  t.c_ispeed = t.c_ospeed = baud;
  return ioctl(fd, msm::kSetTermios2, &t) == 0;
}

std::string readLink(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, size_t(n));
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

int openFdCount() { return int(entries("/proc/self/fd").size()); }

}  // namespace

TEST(VSPort, OpenPublishesALinkToARawSlave) {
  LinkedPort p;
  ASSERT_TRUE(p.open()) << p.port.errorString().toStdString();
  EXPECT_TRUE(p.port.isOpen());
  EXPECT_TRUE(p.port.isOpenAs("COM10"));
  EXPECT_FALSE(p.port.isOpenAs("COM1"));
  struct stat st {};
  ASSERT_EQ(lstat(p.link().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readLink(p.link()), p.port.slavePath().toStdString());
  EXPECT_EQ(p.port.linkPath().toStdString(), p.link());
  EXPECT_EQ(p.port.where().toStdString(), p.link() + " -> " + p.port.slavePath().toStdString());
  // The link and the lock that says who made it; nothing else.
  EXPECT_EQ(entries(p.folder.path()), (std::set<std::string>{"COM10", ".COM10.lock"}));

  PtyApp app(p.link());
  ASSERT_TRUE(app.isOpen());
  ASSERT_TRUE(p.log.waitForLast("open"));

  struct Payload {
    const char* name;
    std::string bytes;
  };
  const Payload payloads[] = {{"line ends", "AT\r\nZ\rY\n"}, {"every code", everyByteValue()}};
  for (const auto& pl : payloads) {
    // From the application: no output processing, no packet-mode byte.
    ASSERT_TRUE(app.write(pl.bytes)) << pl.name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.sink.receivedSize() >= pl.bytes.size(); }, 2000)) << pl.name;
    // To the application: no input processing, and no echo coming back.
    p.write(pl.bytes);
    EXPECT_EQ(app.read(pl.bytes.size()), pl.bytes) << pl.name;
    // An echo would come back before the application's next byte.
    ASSERT_TRUE(app.write("!"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.sink.receivedSize() >= pl.bytes.size() + 1; }, 2000));
    EXPECT_EQ(p.sink.take(), pl.bytes + "!") << pl.name;
  }
}

TEST(VSPort, WhatIsInTheWayIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<std::string(const ScratchFolder&)> prepare;  // returns the working folder
    std::string reason;                                        // part of errorString()
  };
  const Case cases[] = {
      {"regular file",
       [](const ScratchFolder& f) {
         std::ofstream(f.file("COM10")) << "data";
         return f.path();
       },
       "file"},
      {"folder",
       [](const ScratchFolder& f) {
         mkdir(f.file("COM10").c_str(), 0755);
         return f.path();
       },
       "folder"},
      {"the user's own device link",
       [](const ScratchFolder& f) {
         symlink("/dev/ttyUSB0", f.file("COM10").c_str());
         return f.path();
       },
       "COM10 is a link to /dev/ttyUSB0 that this program did not make"},
      {"a dangling link nobody recorded",
       [](const ScratchFolder& f) {
         symlink("/nonexistent/pts/99", f.file("COM10").c_str());
         return f.path();
       },
       "that this program did not make"},
      {"missing working folder", [](const ScratchFolder& f) { return f.file("gone/"); },
       std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    ScratchFolder scratch;
    const std::string folder = c.prepare(scratch);
    const auto before = entries(scratch.path());
    const std::string linkBefore = readLink(scratch.file("COM10"));
    VSPort port;
    const int fdsBefore = openFdCount();
    port.setWorkingFolder(folder);
    EXPECT_FALSE(port.open("COM10")) << c.name;
    EXPECT_FALSE(port.isOpen()) << c.name;
    EXPECT_FALSE(port.isOpenAs("COM10")) << c.name;
    EXPECT_TRUE(port.where().isEmpty()) << c.name;
    EXPECT_NE(port.errorString().toStdString().find(c.reason), std::string::npos)
        << c.name << ": " << port.errorString().toStdString();
    // Whatever was there stays, and nothing is left behind.
    EXPECT_EQ(entries(scratch.path()), before) << c.name;
    EXPECT_EQ(readLink(scratch.file("COM10")), linkBefore) << c.name;
    EXPECT_EQ(openFdCount(), fdsBefore) << c.name;
  }
}

TEST(VSPort, AnotherDeviceLinkIsNeitherTakenNorRemoved) {
  // A pretend device publishes COM1 as its own link, as the fake modem does.
  ScratchFolder folder;
  PtyDevice device(folder.path(), 1);
  VSPort port;
  port.setWorkingFolder(folder.path());
  EXPECT_FALSE(port.open("COM1"));
  EXPECT_EQ(port.errorString().toStdString(),
            "COM1 is a link to " + device.slavePath() + " that this program did not make");
  port.close();
  EXPECT_EQ(readLink(device.linkPath()), device.slavePath());
  // And the port still opens under another name beside it.
  EXPECT_TRUE(port.open("COM10")) << port.errorString().toStdString();
}

TEST(VSPort, ASecondPortCannotTakeANameInUse) {
  ScratchFolder folder;
  VSPort first, second;
  first.setWorkingFolder(folder.path());
  second.setWorkingFolder(folder.path());
  ASSERT_TRUE(first.open("COM10"));
  const std::string slave = readLink(folder.file("COM10"));
  EXPECT_FALSE(second.open("COM10"));
  EXPECT_EQ(second.errorString().toStdString(), "COM10 is in use by another program");
  EXPECT_EQ(readLink(folder.file("COM10")), slave);
  // Closing the one that failed takes nothing from the holder.
  second.close();
  EXPECT_EQ(readLink(folder.file("COM10")), slave);
  first.close();
  EXPECT_TRUE(second.open("COM10")) << second.errorString().toStdString();
}

TEST(VSPort, ReopeningItsOwnNameReplacesItsOwnLink) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  ASSERT_TRUE(p.open()) << p.port.errorString().toStdString();
  EXPECT_EQ(readLink(p.link()), p.port.slavePath().toStdString());
  EXPECT_EQ(entries(p.folder.path()), (std::set<std::string>{"COM10", ".COM10.lock"}));
  PtyApp app(p.link());
  ASSERT_TRUE(p.log.waitForLast("open"));
}

TEST(VSPort, CloseRemovesTheLinkAndTheLock) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  p.port.close();
  EXPECT_TRUE(entries(p.folder.path()).empty());
  EXPECT_FALSE(p.port.isOpen());
  EXPECT_FALSE(p.port.isOpenAs("COM10"));
  EXPECT_TRUE(p.port.slavePath().isEmpty());
  EXPECT_TRUE(p.port.where().isEmpty());
  // Usable again, under another name.
  ASSERT_TRUE(p.port.open("COM7"));
  EXPECT_TRUE(p.port.isOpenAs("COM7"));
  EXPECT_TRUE(exists(p.folder.file("COM7")));
}

TEST(VSPort, CloseLeavesAFileThatIsNoLongerOurLink) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  ASSERT_EQ(unlink(p.link().c_str()), 0);
  std::ofstream(p.link()) << "someone else's";
  p.port.close();
  struct stat st {};
  ASSERT_EQ(lstat(p.link().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(VSPort, DestructorRemovesLinkAndClosesDescriptors) {
  ScratchFolder folder;
  const int fdsBefore = openFdCount();
  {
    VSPort port;
    port.setWorkingFolder(folder.path());
    ASSERT_TRUE(port.open("COM10"));
    EXPECT_GT(openFdCount(), fdsBefore);
  }
  EXPECT_TRUE(entries(folder.path()).empty());
  EXPECT_EQ(openFdCount(), fdsBefore);
}

TEST(VSPort, ReportsOpenAndCloseWithin100ms) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  QElapsedTimer clock;
  // Two applications in turn; the second holds two descriptors at once,
  // which is still one application holding the port.
  for (int round = 0; round < 2; ++round) {
    clock.start();
    PtyApp app(p.link());
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(p.log.waitForLast("open")) << round;
    EXPECT_LT(clock.elapsed(), 100) << round;
    EXPECT_TRUE(p.port.applicationHoldsPort());

    std::unique_ptr<PtyApp> second;
    if (round == 1) {
      second = std::make_unique<PtyApp>(p.link());
      ASSERT_TRUE(second->isOpen());
      app.close();
      // Still delivered, so the close of one descriptor was seen and passed.
      p.write("still");
      EXPECT_EQ(second->read(5), "still");
      EXPECT_EQ(p.log.last(), "open") << "closing one of two descriptors is no close";
    }

    clock.start();
    if (second)
      second->close();
    else
      app.close();
    ASSERT_TRUE(p.log.waitForLast("close")) << round;
    EXPECT_LT(clock.elapsed(), 100) << round;
    EXPECT_FALSE(p.port.applicationHoldsPort());
  }
  EXPECT_EQ(p.log.text(), "open, close, open, close");
}

TEST(VSPort, ReportsOfAClosedPortAreDropped) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  {
    PtyApp app(p.link());
    ASSERT_TRUE(app.setBaud(19200));
    // A status is read before the data after it: once the byte has passed,
    // the I/O thread has reported the opening and the speed. This thread's
    // events do not run meanwhile, so it has not heard of them yet.
    ASSERT_TRUE(app.write("s"));
    const QDeadlineTimer deadline(2000);
    while (p.sink.receivedSize() == 0 && !deadline.hasExpired()) usleep(1000);
    ASSERT_EQ(p.sink.received(), "s");
    p.port.close();
  }
  // Reopened: what the old port reported must not pass for the new one's.
  ASSERT_TRUE(p.open());
  PtyApp next(p.link());
  ASSERT_TRUE(p.log.waitFor(1));
  EXPECT_EQ(p.log.text(), "open");
}

TEST(VSPort, ReportsTheSettingsTheApplicationSets) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  {
    PtyApp app(p.link());
    ASSERT_TRUE(p.log.waitFor(1));
    // Opening alone sets nothing: a write and its answer prove the port has
    // seen all there was.
    p.write("x");
    ASSERT_EQ(app.read(1), "x");
    EXPECT_EQ(p.log.text(), "open");

    struct Step {
      const char* name;
      std::function<bool(int fd)> set;
      const char* report;
    };
    auto setStops = [](int stops) {
      return [stops](int fd) {
        termios t{};
        if (tcgetattr(fd, &t) != 0) return false;
        t.c_cflag = stops == 2 ? (t.c_cflag | CSTOPB) : (t.c_cflag & ~tcflag_t(CSTOPB));
        return tcsetattr(fd, TCSANOW, &t) == 0;
      };
    };
    auto setBaud = [](speed_t code) {
      return [code](int fd) {
        termios t{};
        if (tcgetattr(fd, &t) != 0) return false;
        cfsetspeed(&t, code);
        return tcsetattr(fd, TCSANOW, &t) == 0;
      };
    };
    auto clearExtproc = [](int fd) {
      termios t{};
      if (tcgetattr(fd, &t) != 0) return false;
      t.c_lflag &= ~tcflag_t(EXTPROC);
      return tcsetattr(fd, TCSANOW, &t) == 0;
    };
    const Step steps[] = {
        // The first after an opening says all it holds.
        {"speed", setBaud(B19200), "set baud 19200 stops 0"},
        {"two stop bits", setStops(2), "set stops 2"},
        {"one stop bit", setStops(1), "set stops 0"},
        {"a custom speed", [](int fd) { return setCustomBaud(fd, 250000); }, "set baud 250000"},
        {"hang up", setBaud(B0), "set baud 0"},
        {"a speed again", setBaud(B9600), "set baud 9600"},
        // Without EXTPROC the kernel stops telling; the changes are still seen.
        {"no more kernel reports, then a speed",
         [&](int fd) { return clearExtproc(fd) && setBaud(B38400)(fd); }, "set baud 38400"},
        {"and stop bits, silently", setStops(2), "set stops 2"},
    };
    for (const auto& s : steps) {
      ASSERT_TRUE(s.set(app.fd())) << s.name;
      ASSERT_TRUE(p.log.waitForLast(s.report)) << s.name << ": " << p.log.text();
    }
    p.log.clear();
  }
  ASSERT_TRUE(p.log.waitForLast("close"));
  EXPECT_EQ(p.log.text(), "close");

  // The next application finds what the last one left; setting the same is
  // still its choice, and reported.
  p.log.clear();
  {
    PtyApp app(p.link());
    termios t{};
    ASSERT_EQ(tcgetattr(app.fd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B38400));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    ASSERT_TRUE(app.setBaud(38400));
    ASSERT_TRUE(p.log.waitForLast("set baud 38400 stops 2")) << p.log.text();
  }
  ASSERT_TRUE(p.log.waitForLast("close"));
  EXPECT_EQ(p.log.text(), "open, set baud 38400 stops 2, close");
}

TEST(VSPort, SettingsRestoredWhileClosingAreNotTaken) {
  // A close within a moment of the restore decides; an attempt this machine
  // stretched beyond that moment shows nothing either way and is made again.
  const auto aMoment = std::chrono::milliseconds(12);
  for (int attempt = 0;; ++attempt) {
    LinkedPort p;
    ASSERT_TRUE(p.open());
    // Opened by hand: the closing happens on another thread, as in another
    // process, while the port's loop runs.
    const int fd = ::open(p.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios original{};
    ASSERT_EQ(tcgetattr(fd, &original), 0);
    termios t = original;
    cfsetspeed(&t, B19200);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    ASSERT_TRUE(p.log.waitFor(2));

    // As some serial libraries do on close: restore, then close a moment later.
    std::chrono::steady_clock::duration took{};
    std::thread closer([&] {
      const auto began = std::chrono::steady_clock::now();
      tcsetattr(fd, TCSANOW, &original);
      usleep(5000);
      ::close(fd);
      took = std::chrono::steady_clock::now() - began;
    });
    ASSERT_TRUE(p.log.waitForLast("close"));
    closer.join();
    if (took < aMoment) {
      EXPECT_EQ(p.log.text(), "open, set baud 19200 stops 0, close");
      break;
    }
    ASSERT_LT(attempt, 20) << "the close never came within a moment of the restore";
  }
}

TEST(VSPort, ARestoreIsNotTakenWhenThePortsThreadHearsOfTheCloseLate) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  const int fd = ::open(p.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios original{};
  ASSERT_EQ(tcgetattr(fd, &original), 0);
  termios t = original;
  cfsetspeed(&t, B19200);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  ASSERT_TRUE(p.log.waitFor(2));
  // The port has seen the restore and waits for a close...
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &original), 0);
  awaitLoopPass();
  // ...which comes at once, while its thread is kept busy past the wait.
  onLoop([&] {
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  ASSERT_TRUE(p.log.waitForLast("close"));
  EXPECT_EQ(p.log.text(), "open, set baud 19200 stops 0, close");
}

TEST(VSPort, ALinePutBackWithoutAClosingIsASetting) {
  LinkedPort p;
  msm::LineSettings offered;
  offered.baud = 9600;
  p.port.setLineInForce(offered);
  ASSERT_TRUE(p.open());
  PtyApp app(p.link());
  termios original{};
  ASSERT_EQ(tcgetattr(app.fd(), &original), 0);
  ASSERT_TRUE(app.setBaud(19200));
  ASSERT_TRUE(p.log.waitForLast("set baud 19200 stops 0"));
  ASSERT_EQ(tcsetattr(app.fd(), TCSANOW, &original), 0);
  // Held for a moment in case a close follows; none does.
  ASSERT_TRUE(p.log.waitForLast("set baud 9600"));
  EXPECT_EQ(p.log.text(), "open, set baud 19200 stops 0, set baud 9600");
}

TEST(VSPort, BytesForNoApplicationAreDiscarded) {
  LinkedPort p;
  ASSERT_TRUE(p.open());

  // Written while nobody holds the port.
  p.write("stale");
  {
    PtyApp app(p.link());
    ASSERT_TRUE(p.log.waitFor(1));
    EXPECT_EQ(app.read(1, 300), "");
    // Written for this application, which leaves without reading them:
    // more than the pty holds, so some wait in the queue too.
    const std::string unread = testPattern(100000);
    p.write(unread);
    size_t queued = 0;
    onLoop([&] { queued = p.port.pendingWrite(); });
    EXPECT_GT(queued, 0u);
  }
  ASSERT_TRUE(p.log.waitForLast("close"));
  size_t queued = 1;
  onLoop([&] { queued = p.port.pendingWrite(); });
  EXPECT_EQ(queued, 0u);

  PtyApp next(p.link());
  ASSERT_TRUE(p.log.waitForLast("open"));
  EXPECT_EQ(next.read(1, 300), "");
  // And the port still delivers to it.
  p.write("fresh");
  EXPECT_EQ(next.read(5), "fresh");
}

TEST(VSPort, BytesTheApplicationWroteBeforeClosingAreKept) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  {
    PtyApp app(p.link());
    ASSERT_TRUE(p.log.waitFor(1));
    // Written and closed before the loop runs again.
    ASSERT_TRUE(app.write("bye\r\n"));
  }
  ASSERT_TRUE(p.log.waitForLast("close"));
  // Handed on before the close was reported.
  EXPECT_EQ(p.sink.received(), "bye\r\n");
}

TEST(VSPort, SlaveIsRawAgainAfterAnApplicationLeaves) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  {
    PtyApp app(p.link());
    // Leaves a cooked terminal behind.
    termios t{};
    ASSERT_EQ(tcgetattr(app.fd(), &t), 0);
    t.c_lflag |= ECHO | ICANON;
    t.c_iflag |= ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(app.fd(), TCSANOW, &t), 0);
    ASSERT_TRUE(p.log.waitFor(2));
  }
  ASSERT_TRUE(p.log.waitForLast("close"));

  PtyApp next(p.link());
  ASSERT_TRUE(p.log.waitForLast("open"));
  p.write("x\ry\n");
  EXPECT_EQ(next.read(4, 500), "x\ry\n");
  ASSERT_TRUE(next.write("a\nb"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.sink.receivedSize() >= 3; }, 1000));
  EXPECT_EQ(p.sink.received(), "a\nb") << "neither echo nor output processing";
}

TEST(VSPort, PurgeDiscardsBothWays) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  PtyApp app(p.link());
  ASSERT_TRUE(p.log.waitFor(1));

  // Held back: what the application writes waits in the port and the pty.
  p.sink.setAccepting(false);
  ASSERT_TRUE(app.write("from app"));
  size_t waiting = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        onLoop([&] { waiting = p.port.waiting(); });
        return waiting == 8;
      },
      1000));
  ASSERT_TRUE(app.write("more"));
  const std::string toApp = testPattern(100000);
  p.write(toApp);

  EXPECT_TRUE(p.port.purge());
  onLoop([&] { waiting = p.port.waiting() + p.port.pendingWrite(); });
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(app.read(1, 300), "");

  // Traffic goes on afterwards, and nothing from before comes through.
  p.sink.setAccepting(true);
  p.write("after");
  EXPECT_EQ(app.read(5), "after");
  ASSERT_TRUE(app.write("back"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.sink.receivedSize() >= 4; }, 1000));
  EXPECT_EQ(p.sink.received(), "back");
}

TEST(VSPort, OneMebibyteEachWayArrivesExact) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  PtyApp app(p.link());
  ASSERT_TRUE(p.log.waitFor(1));
  const size_t size = 1 << 20;

  const std::string up = testPattern(size);
  ASSERT_TRUE(writeAll(app.fd(), up, 60000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.sink.receivedSize() >= size; }, 10000));
  EXPECT_TRUE(p.sink.received() == up) << "received " << p.sink.receivedSize() << " bytes";

  // In several calls, most of them queued behind a full pty.
  const std::string down = testPattern(size + 7).substr(7);
  for (size_t at = 0; at < size; at += size / 4) p.write(down.substr(at, size / 4));
  const std::string got = app.read(size, 60000);
  EXPECT_TRUE(got == down) << "got " << got.size() << " bytes";
}

TEST(VSPort, ExclusiveLockOfAGoneApplicationIsCleared) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  {
    PtyApp app(p.link());
    ASSERT_TRUE(p.log.waitFor(1));
    ASSERT_EQ(ioctl(app.fd(), TIOCEXCL), 0);
  }
  ASSERT_TRUE(p.log.waitForLast("close"));
  PtyApp next(p.link());
  ASSERT_TRUE(next.isOpen()) << std::strerror(errno);
  // Root may open a locked tty anyway, so ask the lock itself.
  int locked = -1;
  ASSERT_EQ(ioctl(next.fd(), TIOCGEXCL, &locked), 0);
  EXPECT_EQ(locked, 0);
}
