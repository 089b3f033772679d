// A device that goes away and comes back: the bridge takes it up again by
// itself. Real ptys linked in a scratch folder stand for the adapters.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "core/io_loop.h"
#include "core/path_watch.h"
#include "loop_pass.h"
#include "support/as_nobody.h"
#include "support/engine_fixture.h"
#include "support/sanitizers.h"

using namespace msmtest;
using F = msm::Engine::Field;

namespace {

void makeFolders(const std::string& path) {
  for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
    ::mkdir(path.substr(0, at).c_str(), 0755);
  ::mkdir(path.c_str(), 0755);
}

// Swapped in at once, as a new adapter's link would be.
void linkAs(const std::string& target, const std::string& path) {
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());
  ASSERT_EQ(::symlink(target.c_str(), temp.c_str()), 0);
  ASSERT_EQ(::rename(temp.c_str(), path.c_str()), 0);
}

class DeviceReturn : public EngineFixture {
 protected:
  // /dev/ttyS40 exists on no machine: the number means the folder's entry
  // alone, whatever serial ports the machine has.
  static constexpr int kPort = 41;

  std::unique_ptr<PtyDevice> plugIn(int n = kPort) { return std::make_unique<PtyDevice>(folder.path(), n); }

  // The bridge on port kPort with an application on the virtual port; a
  // request and its answer have crossed.
  void startOn(PtyDevice& device) {
    start();
    engine->setPanelText(F::PortNumber, std::to_string(kPort));
    engine->applyPanel();
    ASSERT_EQ(engine->status(0).caption, "PORT OPEN") << detail();
    connectApp();
    converse(device);
  }

  void converse(PtyDevice& device) {
    ASSERT_TRUE(app->write("ATZ\r"));
    EXPECT_EQ(device.read(4), "ATZ\r");
    ASSERT_TRUE(device.write("\r\nOK\r\n"));
    EXPECT_EQ(app->read(6), "\r\nOK\r\n");
  }

  // Pulled out: the status turns red with the reason.
  void unplug(std::unique_ptr<PtyDevice>& device) {
    device.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->status(0).caption == "ERROR"; }, 2000));
    EXPECT_EQ(engine->status(0).colour, msm::Engine::Status::Red);
    EXPECT_NE(detail().find("hung up"), std::string::npos) << detail();
  }

  bool reads(const std::string& caption, int ms) {
    return QTest::qWaitFor([&] { return engine->status(0).caption == caption; }, ms);
  }
  bool explains(const std::string& reason, int ms = 1000) {
    return QTest::qWaitFor([&] { return detail().find(reason) != std::string::npos; }, ms);
  }
  std::string detail() const { return engine->status(0).detail.toStdString(); }
};

// What comes back under the name first; the device itself comes last.
struct ReturnCase {
  const char* name;
  std::function<void(const std::string& folder)> refused;  // none: the device at once
  const char* reason;
  std::function<std::unique_ptr<PtyDevice>(const std::string& folder)> back;
};

std::unique_ptr<PtyDevice> aNewPty(const std::string& folder) {
  return std::make_unique<PtyDevice>(folder, 41);
}

TEST_F(DeviceReturn, ItIsTakenUpAgainWithoutTheUser) {
  const std::vector<ReturnCase> cases{
      {"a new pty under the same name", nullptr, "", aNewPty},
      {"a folder first, then the pty",
       [](const std::string& f) {
         makeFolders(f + "adapter");
         linkAs(f + "adapter", f + "COM41");
       },
       "Is a directory", aNewPty},
      {"a link into folders not made yet, then they and the pty",
       [](const std::string& f) { linkAs(f + "serial/by-id/usb-1", f + "COM41"); }, "No such file",
       [](const std::string& f) {
         makeFolders(f + "serial/by-id");
         auto device = std::make_unique<PtyDevice>(f, 99);
         linkAs(device->slavePath(), f + "serial/by-id/usb-1");
         return device;
       }},
  };
  for (const ReturnCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = plugIn();
    startOn(*device);
    unplug(device);

    // Written while the device is away: it waits in the pty, unrecorded.
    ASSERT_TRUE(app->write("AT&V\r"));
    EXPECT_FALSE(QTest::qWaitFor([&] { return shown().find("AT&V") != std::string::npos; }, 300));

    if (c.refused) {
      c.refused(folder.path());
      ASSERT_TRUE(explains(c.reason)) << detail();
      EXPECT_EQ(engine->status(0).caption, "ERROR");
    }
    device = c.back(folder.path());
    ASSERT_TRUE(reads("PORT OPEN", 1000)) << detail();
    EXPECT_EQ(engine->status(0).colour, msm::Engine::Status::Green);
    // What the application wrote meanwhile arrives first, then the bridge
    // carries both ways as before; each byte recorded once, as it passed.
    EXPECT_EQ(device->read(5), "AT&V\r");
    converse(*device);
    EXPECT_TRUE(shows("ATZ\r\r\nOK\r\nAT&V\rATZ\r\r\nOK\r\n")) << shown();
    device.reset();
    ::unlink(folder.file("COM41").c_str());
  }
}

TEST_F(DeviceReturn, AnApplicationThatLeavesMeanwhileTakesItsLastBytesAlong) {
  auto device = plugIn();
  startOn(*device);
  unplug(device);
  ASSERT_TRUE(app->write("ATH\r"));
  app->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine->status(1).caption == "PORT CLOSE"; }, 1000));
  device = plugIn();
  ASSERT_TRUE(reads("PORT OPEN", 1000)) << detail();
  // They never reached a device: not sent later, not recorded as sent.
  EXPECT_EQ(device->read(4, 300), "");
  engine->recordPassed();
  EXPECT_EQ(shown(), "ATZ\r\r\nOK\r\n");
}

TEST_F(DeviceReturn, WhatPassedAsItHungUpReachesItOnItsReturn) {
  auto device = plugIn();
  startOn(*device);
  // The main thread does not turn: only the I/O thread knows of the hang-up
  // when the application's bytes come, and it reads them.
  device.reset();
  awaitLoopPass();
  ASSERT_EQ(::write(app->fd(), "LATE", 4), 4);
  const QDeadlineTimer deadline(10000);
  while (!applicationReadToTheEnd(folder.file("COM10")) && !deadline.hasExpired())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(applicationReadToTheEnd(folder.file("COM10")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine->status(0).caption == "ERROR"; }, 2000));
  device = plugIn();
  ASSERT_TRUE(reads("PORT OPEN", 1000)) << detail();
  EXPECT_EQ(device->read(4), "LATE");
  EXPECT_TRUE(shows("ATZ\r\r\nOK\r\nLATE")) << shown();
}

// What the user changes while the device is away.
struct ChangeCase {
  const char* name;
  F field;
  std::string text;
  const char* reason;
};

TEST_F(DeviceReturn, AfterTheUserMovedOnTheOldNameIsNoLongerWatched) {
  const std::vector<ChangeCase> cases{
      {"another port, absent as well", F::PortNumber, "42", "No such file"},
      {"the virtual port's own number", F::PortNumber, "10", "virtual port itself"},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = plugIn();
    startOn(*device);
    unplug(device);
    engine->setPanelText(c.field, c.text);
    engine->applyPanel();
    ASSERT_TRUE(explains(c.reason)) << detail();

    QSignalSpy tried(engine.get(), &msm::Engine::statusChanged);
    device = plugIn();
    EXPECT_FALSE(QTest::qWaitFor([&] { return tried.count() > 0; }, 500)) << "the old name was tried";
    EXPECT_EQ(engine->status(0).caption, "ERROR");
    EXPECT_NE(device->baud(), 9600u) << "the old name's device was opened";

    if (c.text == "42") {
      // The new number is watched in its place.
      auto other = plugIn(42);
      ASSERT_TRUE(reads("PORT OPEN", 1000)) << detail();
      converse(*other);
    }
    device.reset();
  }
}

// A name that comes back but is not ours to open yet. Root opens anything,
// so this runs as the user nobody when the tests run as root.
struct RefusalCase {
  const char* name;
  const char* reason;
  int within;  // ms for the mended device to be taken up
  std::function<void(const std::string& slave, int& held)> refuse;
  std::function<void(const std::string& slave, int& held)> mend;
};

TEST_F(DeviceReturn, ARefusedReturnStaysRedWithItsReasonAndTheWatchGoesOn) {
  switch (runAsNobodyWhenRoot()) {
    case AsNobody::OutOfReach:
      GTEST_SKIP() << "the test binary is out of reach of the user nobody";
    case AsNobody::RanInChild:
      return;
    case AsNobody::RunHere:
      break;
  }
  const std::vector<RefusalCase> cases{
      {"mode 000", "Permission denied", 1000,
       [](const std::string& slave, int&) { ASSERT_EQ(::chmod(slave.c_str(), 0), 0); },
       [](const std::string& slave, int&) { ASSERT_EQ(::chmod(slave.c_str(), 0620), 0); }},
      // Letting go of a port leaves no trace in a folder: looked at slowly.
      {"held exclusively by another program", "busy", msm::PathWatch::kSlowRetryMs + 1000,
       [](const std::string& slave, int& held) {
         held = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
         ASSERT_GE(held, 0);
         ASSERT_EQ(::ioctl(held, TIOCEXCL), 0);
       },
       [](const std::string&, int& held) {
         ASSERT_EQ(::ioctl(held, TIOCNXCL), 0);
         ::close(held);
         held = -1;
       }},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = plugIn();
    startOn(*device);
    unplug(device);

    auto spare = plugIn(99);
    int held = -1;
    c.refuse(spare->slavePath(), held);
    linkAs(spare->slavePath(), folder.file("COM41"));
    ASSERT_TRUE(explains(c.reason)) << detail();
    EXPECT_EQ(engine->status(0).caption, "ERROR");

    c.mend(spare->slavePath(), held);
    ASSERT_TRUE(reads("PORT OPEN", c.within)) << detail();
    converse(*spare);
    spare.reset();
    ::unlink(folder.file("COM41").c_str());
  }
}

// Times the process's threads were put on a processor, and its CPU time.
struct Cost {
  long long wakeups = 0;
  double cpuMs = 0;
};

Cost costSoFar() {
  Cost cost;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream stat(std::string("/proc/self/task/") + task->d_name + "/schedstat");
      long long onCpu = 0, waited = 0, slices = 0;
      if (stat >> onCpu >> waited >> slices) cost.wakeups += slices;
    }
    ::closedir(tasks);
  }
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  cost.cpuMs = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  return cost;
}

TEST_F(DeviceReturn, WaitingForItCostsNothing) {
  if (kUnderSanitizer) GTEST_SKIP() << "CPU figures mean nothing under a sanitizer";
  auto device = plugIn();
  startOn(*device);
  // No application either: the program has nothing at all to do.
  app->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine->status(1).caption == "PORT CLOSE"; }, 1000));
  unplug(device);
  QTest::qWait(200);  // what passed last is recorded

  // Longer than the slow look, so a timer that ticks would be seen.
  QEventLoop idle;
  QTimer::singleShot(msm::PathWatch::kSlowRetryMs + 500, &idle, &QEventLoop::quit);
  const Cost before = costSoFar();
  idle.exec();
  const Cost after = costSoFar();
  // The timer that ends the wait wakes the main thread once.
  EXPECT_LE(after.wakeups - before.wakeups, 3) << "the program woke while the device was away";
  EXPECT_LT(after.cpuMs - before.cpuMs, 5.0);
  // And it still hears the device come back.
  device = plugIn();
  EXPECT_TRUE(reads("PORT OPEN", 1000)) << detail();
}

}  // namespace
