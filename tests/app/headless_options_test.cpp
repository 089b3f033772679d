// The program without windows, run from its binary, with the options that
// shape what it records: the time stamps of its records and the packet gap.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QTest>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "loopback_port.h"
#include "program_run.h"
#include "pty_fixture.h"

namespace {

using msmtest::ProgramRun;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HeadlessOptions : public ::testing::Test {
 protected:
  // Runs the program on the folder, with no display and no table: the
  // device is COM1 at the designed 9600,N,8,1.
  std::unique_ptr<ProgramRun> start(std::vector<std::string> extra) {
    std::vector<std::string> arguments{"--headless", "--folder", folder.path(), "--listen",
                                       ":" + std::to_string(msmtest::freeLoopbackPort())};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto run = std::make_unique<ProgramRun>(ProgramRun::Setup{arguments, folder.path(), true, {}, {}});
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return device.baud() == 9600 && ::access(folder.file("COM10").c_str(), F_OK) == 0; }, 20000))
        << run->err();
    return run;
  }

  msmtest::ScratchFolder folder;
  msmtest::PtyDevice device{folder.path(), 1};
};

TEST_F(HeadlessOptions, WallClockStampsLeadEveryRecordOnStandardOutputAndInTheCapture) {
  auto run = start({"--timestamps", "wall", "--capture", "day"});
  msmtest::PtyApp app(folder.file("COM10"));
  ASSERT_TRUE(app.isOpen());
  // Two records from the device in a row: each has its own stamp, not only
  // the first after the change of direction.
  ASSERT_TRUE(app.write("ATZ\r"));
  ASSERT_EQ(device.read(4, 10000), "ATZ\r");
  ASSERT_TRUE(device.write("\r\n"));
  ASSERT_EQ(app.read(2, 10000), "\r\n");
  QTest::qWait(100);
  ASSERT_TRUE(device.write("OK\r\n"));
  ASSERT_EQ(app.read(4, 10000), "OK\r\n");
  const std::string stamp = R"(\[\d\d:\d\d:\d\d\.\d\d\d\])";
  const std::regex records("TX:" + stamp + R"(ATZ\[13\]\r\nRX:)" + stamp + R"(\[13\]\[10\]\r\nRX:)" + stamp +
                           R"(OK\[13\]\[10\]\r\n)");
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::regex_match(run->out(), records); }, 10000)) << run->out();

  ::kill(pid_t(run->pid()), SIGTERM);
  ASSERT_TRUE(run->ended());
  EXPECT_EQ(run->exitCode(), 0) << run->err();
  const std::string capture = readFile(folder.file("day.LOG"));
  const size_t first = capture.find("TX:");
  ASSERT_NE(first, std::string::npos) << capture;
  EXPECT_EQ(capture.substr(first, run->out().size()), run->out()) << "the capture holds the same records";
}

TEST_F(HeadlessOptions, ElapsedStampsAreTheDesignedOnes) {
  auto run = start({"--timestamps", "elapsed"});
  msmtest::PtyApp app(folder.file("COM10"));
  ASSERT_TRUE(app.write("A"));
  ASSERT_EQ(device.read(1, 10000), "A");
  ASSERT_TRUE(device.write("B"));
  ASSERT_EQ(app.read(1, 10000), "B");
  QTest::qWait(50);
  ASSERT_TRUE(device.write("C"));
  ASSERT_EQ(app.read(1, 10000), "C");
  // Stamped at each change of direction only, the time since the stamp
  // before; the first from the start-up.
  const std::regex records(R"(TX:\[(\d*\.?\d+)\]A\r\nRX:\[(0|\.\d+)\]B\r\nRX:C\r\n)");
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::regex_match(run->out(), records); }, 10000)) << run->out();
}

}  // namespace
