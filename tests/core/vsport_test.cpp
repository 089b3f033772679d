// The virtual port over a real pseudo-terminal, with the application's side
// played by plain POSIX calls on the published link.
#include "core/vsport.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "core/termios2.h"
#include "support/pty_fixture.h"

using namespace msmtest;

namespace {

using msm::KernelTermios2;
using msm::kGetTermios2;
using msm::kSetTermios2;
const tcflag_t kBOther = msm::kOtherBaud;

bool setCustomBaud(int fd, unsigned baud) {
  KernelTermios2 t{};
  if (ioctl(fd, kGetTermios2, &t) != 0) return false;
  t.c_cflag &= ~tcflag_t(CBAUD);
  t.c_cflag |= kBOther;
  t.c_ispeed = t.c_ospeed = baud;
  return ioctl(fd, kSetTermios2, &t) == 0;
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

// A port opened as COM10 in a scratch folder, with events on.
struct LinkedPort {
  ScratchFolder folder;
  VSPort port;
  LinkedPort() {
    port.setWorkingFolder(folder.path());
    port.setEventsEnabled(true);
  }
  std::string link() const { return folder.file("COM10"); }
  bool open() { return port.OpenPort("COM10"); }
};

// Waits for the n-th OnOpenClose report.
bool waitReports(QSignalSpy& spy, int n, int timeoutMs = 1000) {
  return QTest::qWaitFor([&] { return spy.count() >= n; }, timeoutMs);
}

}  // namespace

TEST(VSPort, OpenPublishesALinkToARawSlave) {
  LinkedPort p;
  ASSERT_TRUE(p.open()) << p.port.errorString().toStdString();
  EXPECT_TRUE(p.port.isOpen());
  EXPECT_TRUE(p.port.IsOpenAs("COM10"));
  EXPECT_FALSE(p.port.IsOpenAs("COM1"));
  struct stat st {};
  ASSERT_EQ(lstat(p.link().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readLink(p.link()), p.port.slavePath().toStdString());
  EXPECT_EQ(p.port.linkPath().toStdString(), p.link());
  // Nothing but the link is left in the folder.
  EXPECT_EQ(entries(p.folder.path()), std::set<std::string>{"COM10"});

  QSignalSpy opened(&p.port, &VSPort::OnOpenClose);
  PtyApp app(p.link());
  ASSERT_TRUE(app.isOpen());
  ASSERT_TRUE(waitReports(opened, 1));

  struct Payload {
    const char* name;
    std::string bytes;
  };
  const Payload payloads[] = {{"line ends", "AT\r\nZ\rY\n"}, {"every code", everyByteValue()}};
  for (const auto& pl : payloads) {
    // From the application: no output processing, no packet-mode byte.
    ASSERT_TRUE(app.write(pl.bytes)) << pl.name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.port.BytesWaiting() >= int(pl.bytes.size()); }, 2000))
        << pl.name;
    QTest::qWait(50);
    EXPECT_EQ(p.port.ReadAll(), pl.bytes) << pl.name;

    // To the application: no input processing, and no echo coming back.
    EXPECT_EQ(p.port.WriteBytes(pl.bytes.data(), int32_t(pl.bytes.size())), int32_t(pl.bytes.size()));
    EXPECT_EQ(app.read(pl.bytes.size()), pl.bytes) << pl.name;
    QTest::qWait(100);
    EXPECT_EQ(p.port.BytesWaiting(), 0) << pl.name;
  }
}

TEST(VSPort, StaleLinkIsReplaced) {
  struct Case {
    const char* name;
    std::string target;  // relative to the scratch folder when it does not start with '/'
  };
  const Case cases[] = {{"dangling", "/nonexistent/pts/99"}, {"to a file", "victim"}};
  for (const auto& c : cases) {
    LinkedPort p;
    std::string target = c.target[0] == '/' ? c.target : p.folder.file(c.target);
    if (c.target[0] != '/') std::ofstream(target) << "keep me";
    ASSERT_EQ(symlink(target.c_str(), p.link().c_str()), 0) << c.name;
    ASSERT_TRUE(p.open()) << c.name << ": " << p.port.errorString().toStdString();
    EXPECT_EQ(readLink(p.link()), p.port.slavePath().toStdString()) << c.name;
    if (c.target[0] != '/') {
      std::ifstream f(target);
      std::stringstream ss;
      ss << f.rdbuf();
      EXPECT_EQ(ss.str(), "keep me") << c.name << ": the old link's target is left alone";
    }
  }
}

TEST(VSPort, AnythingButALinkInTheWayIsRefused) {
  struct Case {
    const char* name;
    std::function<std::string(const ScratchFolder&)> prepare;  // returns the working folder
    const char* reason;                                        // part of errorString()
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
      {"missing working folder", [](const ScratchFolder& f) { return f.file("gone/"); },
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    ScratchFolder scratch;
    const std::string folder = c.prepare(scratch);
    const auto before = entries(scratch.path());
    const int fdsBefore = openFdCount();
    VSPort port;
    port.setWorkingFolder(folder);
    EXPECT_FALSE(port.OpenPort("COM10")) << c.name;
    EXPECT_FALSE(port.isOpen()) << c.name;
    EXPECT_FALSE(port.IsOpenAs("COM10")) << c.name;
    EXPECT_NE(port.errorString().toStdString().find(c.reason), std::string::npos)
        << c.name << ": " << port.errorString().toStdString();
    EXPECT_NE(port.errorString().toStdString().find(folder + "COM10"), std::string::npos)
        << c.name << ": " << port.errorString().toStdString();
    // Whatever was there stays, and nothing is left behind.
    EXPECT_EQ(entries(scratch.path()), before) << c.name;
    EXPECT_EQ(openFdCount(), fdsBefore) << c.name;
  }
}

TEST(VSPort, CloseAndReleaseRemoveTheLink) {
  struct Case {
    const char* name;
    void (VSPort::*close)();
  };
  const Case cases[] = {{"ClosePort", &VSPort::ClosePort}, {"ReleasePort", &VSPort::ReleasePort}};
  for (const auto& c : cases) {
    LinkedPort p;
    ASSERT_TRUE(p.open()) << c.name;
    (p.port.*c.close)();
    EXPECT_FALSE(exists(p.link())) << c.name;
    EXPECT_FALSE(p.port.isOpen()) << c.name;
    EXPECT_FALSE(p.port.IsOpenAs("COM10")) << c.name;
    EXPECT_TRUE(p.port.slavePath().isEmpty()) << c.name;
    // Usable again, under another name.
    ASSERT_TRUE(p.port.OpenPort("COM7")) << c.name;
    EXPECT_TRUE(p.port.IsOpenAs("COM7")) << c.name;
    EXPECT_TRUE(exists(p.folder.file("COM7"))) << c.name;
  }
}

TEST(VSPort, CloseLeavesAFileThatIsNoLongerOurLink) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  ASSERT_EQ(unlink(p.link().c_str()), 0);
  std::ofstream(p.link()) << "someone else's";
  p.port.ClosePort();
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
    ASSERT_TRUE(port.OpenPort("COM10"));
    EXPECT_GT(openFdCount(), fdsBefore);
  }
  EXPECT_FALSE(exists(folder.file("COM10")));
  EXPECT_EQ(openFdCount(), fdsBefore);
}

TEST(VSPort, ReportsOpenAndCloseWithin100ms) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  QSignalSpy spy(&p.port, &VSPort::OnOpenClose);
  QElapsedTimer clock;
  int expected = 0;
  // Two applications in turn; the second holds two descriptors at once,
  // which is still one application holding the port.
  for (int round = 0; round < 2; ++round) {
    clock.start();
    PtyApp app(p.link());
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(waitReports(spy, ++expected)) << round;
    EXPECT_LT(clock.elapsed(), 100) << round;
    EXPECT_TRUE(spy.at(expected - 1).at(0).toBool()) << round;
    EXPECT_TRUE(p.port.applicationHoldsPort());

    std::unique_ptr<PtyApp> second;
    if (round == 1) {
      second = std::make_unique<PtyApp>(p.link());
      ASSERT_TRUE(second->isOpen());
      app.close();
      QTest::qWait(150);
      EXPECT_EQ(spy.count(), expected) << "closing one of two descriptors is no close";
    }

    clock.start();
    if (second)
      second->close();
    else
      app.close();
    ASSERT_TRUE(waitReports(spy, ++expected)) << round;
    EXPECT_LT(clock.elapsed(), 100) << round;
    EXPECT_FALSE(spy.at(expected - 1).at(0).toBool()) << round;
    EXPECT_FALSE(p.port.applicationHoldsPort());
  }
}

TEST(VSPort, EventsOnlyOnceEnabled) {
  ScratchFolder folder;
  VSPort port;
  port.setWorkingFolder(folder.path());
  ASSERT_TRUE(port.OpenPort("COM10"));
  QSignalSpy openClose(&port, &VSPort::OnOpenClose);
  QSignalSpy waiting(&port, &VSPort::bytesWaiting);
  QSignalSpy baud(&port, &VSPort::OnBaudRate);
  PtyApp app(folder.file("COM10"));
  ASSERT_TRUE(app.setBaud(19200));
  ASSERT_TRUE(app.write("hi"));
  // The bytes are still taken in, only the reports are silent.
  ASSERT_TRUE(QTest::qWaitFor([&] { return port.BytesWaiting() == 2; }, 1000));
  app.close();
  QTest::qWait(150);
  EXPECT_EQ(openClose.count(), 0);
  EXPECT_EQ(waiting.count(), 0);
  EXPECT_EQ(baud.count(), 0);
  EXPECT_EQ(port.ReadAll(), "hi");
}

TEST(VSPort, ReportsTheSettingsTheApplicationSets) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  QSignalSpy openClose(&p.port, &VSPort::OnOpenClose);
  QSignalSpy baud(&p.port, &VSPort::OnBaudRate);
  QSignalSpy line(&p.port, &VSPort::OnLineControl);
  auto lastBaud = [&] { return baud.isEmpty() ? 0 : baud.last().at(0).toInt(); };
  auto lastLine = [&] { return line.isEmpty() ? QList<QVariant>() : line.last(); };

  {
    PtyApp app(p.link());
    ASSERT_TRUE(waitReports(openClose, 1));
    // Opening alone sets nothing; the fallback poll must not invent a change.
    QTest::qWait(300);
    EXPECT_EQ(baud.count(), 0);
    EXPECT_EQ(line.count(), 0);

    ASSERT_TRUE(app.setBaud(19200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastBaud() == 19200; }, 1000));

    ASSERT_TRUE(app.setStopBits(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line.isEmpty() && lastLine().at(0).toInt() == 2; }, 1000));
    EXPECT_EQ(lastLine(), (QList<QVariant>{2, -1, -1}));
    ASSERT_TRUE(app.setStopBits(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastLine().at(0).toInt() == 0; }, 1000));
    EXPECT_EQ(lastLine(), (QList<QVariant>{0, -1, -1}));

    ASSERT_TRUE(setCustomBaud(app.fd(), 250000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastBaud() == 250000; }, 1000));

    // Without EXTPROC the kernel stops telling; the changes are still seen.
    termios t{};
    ASSERT_EQ(tcgetattr(app.fd(), &t), 0);
    t.c_lflag &= ~tcflag_t(EXTPROC);
    ASSERT_EQ(tcsetattr(app.fd(), TCSANOW, &t), 0);
    QTest::qWait(50);
    ASSERT_TRUE(app.setBaud(19200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastBaud() == 19200; }, 1000));
    ASSERT_TRUE(app.setStopBits(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastLine().at(0).toInt() == 2; }, 1000));
  }
  ASSERT_TRUE(waitReports(openClose, 2));

  // The next application sets what the last one left: still its choice,
  // and reported.
  baud.clear();
  {
    PtyApp app(p.link());
    ASSERT_TRUE(waitReports(openClose, 3));
    ASSERT_TRUE(app.setBaud(19200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastBaud() == 19200; }, 1000));
  }
  ASSERT_TRUE(waitReports(openClose, 4));
}

TEST(VSPort, SettingsRestoredWhileClosingAreNotTaken) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  QSignalSpy openClose(&p.port, &VSPort::OnOpenClose);
  QSignalSpy baud(&p.port, &VSPort::OnBaudRate);
  // Opened by hand: the closing happens on another thread, as in another
  // process, while the port's loop runs.
  const int fd = ::open(p.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(waitReports(openClose, 1));
  termios original{};
  ASSERT_EQ(tcgetattr(fd, &original), 0);
  termios t = original;
  cfsetspeed(&t, B19200);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return baud.count() == 1; }, 1000));

  // As some serial libraries do on close: restore, then close a moment later.
  std::thread closer([&] {
    tcsetattr(fd, TCSANOW, &original);
    usleep(5000);
    ::close(fd);
  });
  // A loop that wakes at once, not every few milliseconds as qWait does.
  QEventLoop loop;
  QObject::connect(&p.port, &VSPort::OnOpenClose, &loop, &QEventLoop::quit);
  QTimer::singleShot(1000, &loop, &QEventLoop::quit);
  loop.exec();
  closer.join();
  ASSERT_EQ(openClose.count(), 2);
  QTest::qWait(150);
  ASSERT_EQ(baud.count(), 1);
  EXPECT_EQ(baud.at(0).at(0).toInt(), 19200);
}

TEST(VSPort, BytesForNoApplicationAreDiscarded) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  QSignalSpy openClose(&p.port, &VSPort::OnOpenClose);

  // Written while nobody holds the port.
  EXPECT_EQ(p.port.WriteBytes("stale", 5), 0);
  {
    PtyApp app(p.link());
    ASSERT_TRUE(waitReports(openClose, 1));
    EXPECT_EQ(app.read(1, 300), "");
    // Written for this application, which leaves without reading them:
    // more than the pty holds, so some wait in the queue too.
    const std::string unread = testPattern(100000);
    EXPECT_EQ(p.port.WriteBytes(unread.data(), int32_t(unread.size())), int32_t(unread.size()));
    QTest::qWait(50);
  }
  ASSERT_TRUE(waitReports(openClose, 2));

  PtyApp next(p.link());
  ASSERT_TRUE(waitReports(openClose, 3));
  EXPECT_EQ(next.read(1, 300), "");
  // And the port still delivers to it.
  ASSERT_EQ(p.port.WriteBytes("fresh", 5), 5);
  EXPECT_EQ(next.read(5), "fresh");
}

TEST(VSPort, BytesTheApplicationWroteBeforeClosingAreKept) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  QSignalSpy openClose(&p.port, &VSPort::OnOpenClose);
  {
    PtyApp app(p.link());
    ASSERT_TRUE(waitReports(openClose, 1));
    // Written and closed before the loop runs again.
    ASSERT_TRUE(app.write("bye\r\n"));
  }
  QSignalSpy waiting(&p.port, &VSPort::bytesWaiting);
  ASSERT_TRUE(waitReports(openClose, 2));
  EXPECT_GE(waiting.count(), 1) << "the reader is told of them";
  EXPECT_EQ(p.port.ReadAll(), "bye\r\n");
}

TEST(VSPort, SlaveIsRawAgainAfterAnApplicationLeaves) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  QSignalSpy openClose(&p.port, &VSPort::OnOpenClose);
  {
    PtyApp app(p.link());
    ASSERT_TRUE(waitReports(openClose, 1));
    // Leaves a cooked terminal behind.
    termios t{};
    ASSERT_EQ(tcgetattr(app.fd(), &t), 0);
    t.c_lflag |= ECHO | ICANON;
    t.c_iflag |= ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(app.fd(), TCSANOW, &t), 0);
  }
  ASSERT_TRUE(waitReports(openClose, 2));

  PtyApp next(p.link());
  ASSERT_TRUE(waitReports(openClose, 3));
  ASSERT_EQ(p.port.WriteBytes("x\ry\n", 4), 4);
  EXPECT_EQ(next.read(4, 500), "x\ry\n");
  ASSERT_TRUE(next.write("a\nb"));
  QTest::qWait(100);
  EXPECT_EQ(p.port.ReadAll(), "a\nb") << "neither echo nor output processing";
}

TEST(VSPort, PurgeDiscardsBothWays) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  QSignalSpy openClose(&p.port, &VSPort::OnOpenClose);
  PtyApp app(p.link());
  ASSERT_TRUE(waitReports(openClose, 1));

  ASSERT_TRUE(app.write("from app"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.port.BytesWaiting() == 8; }, 1000));
  const std::string toApp = testPattern(100000);
  p.port.WriteBytes(toApp.data(), int32_t(toApp.size()));

  EXPECT_TRUE(p.port.PurgeBuffers());
  EXPECT_EQ(p.port.BytesWaiting(), 0);
  EXPECT_EQ(app.read(1, 300), "");
  QTest::qWait(50);
  EXPECT_EQ(p.port.BytesWaiting(), 0);

  // Traffic goes on afterwards.
  ASSERT_EQ(p.port.WriteBytes("after", 5), 5);
  EXPECT_EQ(app.read(5), "after");
  ASSERT_TRUE(app.write("back"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.port.BytesWaiting() == 4; }, 1000));
  char c = 0;
  ASSERT_EQ(p.port.ReadBytes(&c, 1), 1);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(p.port.ReadAll(), "ack");
}

TEST(VSPort, OneMebibyteEachWayArrivesExact) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  QSignalSpy openClose(&p.port, &VSPort::OnOpenClose);
  PtyApp app(p.link());
  ASSERT_TRUE(waitReports(openClose, 1));
  const size_t size = 1 << 20;

  const std::string up = testPattern(size);
  std::string received;
  QObject::connect(&p.port, &VSPort::bytesWaiting, [&] { received += p.port.ReadAll(); });
  ASSERT_TRUE(writeAll(app.fd(), up, 60000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() >= size; }, 10000));
  EXPECT_TRUE(received == up) << "received " << received.size() << " bytes";

  // In several calls, most of them queued behind a full pty.
  const std::string down = testPattern(size + 7).substr(7);
  for (size_t at = 0; at < size; at += size / 4)
    EXPECT_EQ(p.port.WriteBytes(down.data() + at, int32_t(size / 4)), int32_t(size / 4));
  const std::string got = app.read(size, 60000);
  EXPECT_TRUE(got == down) << "got " << got.size() << " bytes";
}

TEST(VSPort, ExclusiveLockOfAGoneApplicationIsCleared) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  QSignalSpy openClose(&p.port, &VSPort::OnOpenClose);
  {
    PtyApp app(p.link());
    ASSERT_TRUE(waitReports(openClose, 1));
    ASSERT_EQ(ioctl(app.fd(), TIOCEXCL), 0);
  }
  ASSERT_TRUE(waitReports(openClose, 2));
  PtyApp next(p.link());
  ASSERT_TRUE(next.isOpen()) << std::strerror(errno);
  // Root may open a locked tty anyway, so ask the lock itself.
  int locked = -1;
  ASSERT_EQ(ioctl(next.fd(), TIOCGEXCL, &locked), 0);
  EXPECT_EQ(locked, 0);
}

TEST(VSPort, IdlesWithoutWork) {
  struct Case {
    const char* name;
    bool application;
    size_t exchanged;    // first sent each way and read
    size_t unreadBytes;  // then written to an application that does not read
  };
  const Case cases[] = {
      {"no application", false, 0, 0},
      {"application connected, no traffic", true, 0, 0},
      {"application connected, after traffic", true, 100000, 0},
      {"application not reading, bytes queued", true, 0, 200000},
  };
  for (const auto& c : cases) {
    LinkedPort p;
    ASSERT_TRUE(p.open()) << c.name;
    QSignalSpy openClose(&p.port, &VSPort::OnOpenClose);
    std::unique_ptr<PtyApp> app;
    if (c.application) {
      app = std::make_unique<PtyApp>(p.link());
      ASSERT_TRUE(waitReports(openClose, 1)) << c.name;
    } else {
      // One application came and went: the master must not be left hung up.
      { PtyApp gone(p.link()); }
      ASSERT_TRUE(waitReports(openClose, 2)) << c.name;
    }
    if (c.exchanged) {
      const std::string bytes = testPattern(c.exchanged);
      ASSERT_TRUE(app->write(bytes)) << c.name;
      ASSERT_TRUE(QTest::qWaitFor([&] { return p.port.ReadAll().size() > 0; }, 1000)) << c.name;
      p.port.WriteBytes(bytes.data(), int32_t(bytes.size()));
      ASSERT_EQ(app->read(bytes.size(), 10000).size(), bytes.size()) << c.name;
    }
    if (c.unreadBytes) {
      const std::string bytes = testPattern(c.unreadBytes);
      p.port.WriteBytes(bytes.data(), int32_t(bytes.size()));
    }
    QTest::qWait(100);

    timespec cpu0{}, cpu1{};
    rusage ru0{}, ru1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    getrusage(RUSAGE_THREAD, &ru0);
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    getrusage(RUSAGE_THREAD, &ru1);
    const double cpuMs = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    const long wakeups = ru1.ru_nvcsw - ru0.ru_nvcsw;
    EXPECT_LT(cpuMs, 50.0) << c.name;
    // The settings poll runs ten times a second while connected.
    EXPECT_LT(wakeups, 30) << c.name;
    if (c.unreadBytes) {
      // The queue was held, not dropped: the application gets all of it.
      EXPECT_EQ(app->read(c.unreadBytes, 10000), testPattern(c.unreadBytes)) << c.name;
    }
  }
}
