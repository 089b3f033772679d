// The program's binary pointed at a device with --device, its line given
// with --settings or taken from the table: with and without windows, in an
// empty folder or in one whose own COM1 and table say otherwise. The device
// named is opened with the line asked for, the folder's COM1 never, bytes
// pass both ways, and the table file is left as it was, even when the
// application sets another speed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "loopback_port.h"
#include "program_run.h"
#include "pty_fixture.h"

namespace {

using msmtest::namesIn;
using msmtest::ProgramRun;
using msmtest::readFile;

struct DeviceRow {
  const char* name;
  bool headless;
  // The folder holds a table (19200,E,7,2 on port 1) and a COM1 of its own.
  bool folderHasItsOwn;
  // "DEVICE" stands for the device's path as the row names it.
  std::vector<std::string> arguments;
  enum Naming { ptyPath, relativeLink } naming;
  unsigned baud;
  bool twoStopBits;
};

void PrintTo(const DeviceRow& row, std::ostream* out) { *out << row.name; }

class DeviceOptionRun : public ::testing::TestWithParam<DeviceRow> {
 protected:
  void SetUp() override {
    if (GetParam().folderHasItsOwn) {
      std::string table;
      for (int code = 0; code < 256; ++code) table += "\r\n";
      table += "19200\r\nE\r\n7\r\n2\r\n1\r\n";
      ASSERT_TRUE(msmtest::writeFile(folder.file("VAZEDEV.CFG"), table));
      folderDevice = std::make_unique<msmtest::PtyDevice>(folder.path(), 1);
      watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(::inotify_add_watch(watch, folderDevice->slavePath().c_str(), IN_OPEN), 0);
    }
  }
  void TearDown() override {
    if (watch >= 0) ::close(watch);
  }

  msmtest::ScratchFolder folder;
  // The current folder of the run, where the named device's link COM1 is.
  msmtest::ScratchFolder here;
  msmtest::PtyDevice device{here.path(), 1};
  std::unique_ptr<msmtest::PtyDevice> folderDevice;
  int watch = -1;
};

TEST_P(DeviceOptionRun, OpensTheNamedDeviceForTheRunOnly) {
  const DeviceRow& row = GetParam();
  const std::set<std::string> before = namesIn(folder.path());
  const std::string tableBefore = readFile(folder.file("VAZEDEV.CFG"));
  std::vector<std::string> arguments{"--folder", folder.path(), "--listen",
                                     ":" + std::to_string(msmtest::freeLoopbackPort())};
  if (row.headless) arguments.push_back("--headless");
  const std::string named = row.naming == DeviceRow::ptyPath ? device.slavePath() : "COM1";
  for (std::string a : row.arguments) {
    const size_t at = a.find("DEVICE");
    arguments.push_back(at == std::string::npos ? a : a.replace(at, 6, named));
  }
  ProgramRun run({arguments, here.path(), row.headless, {}, {}});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return device.baud() == row.baud && ::access(folder.file("COM10").c_str(), F_OK) == 0; }, 20000))
      << "speed " << device.baud() << "\n" << run.err();
  EXPECT_EQ(device.twoStopBits(), row.twoStopBits);

  {
    msmtest::PtyApp app(folder.file("COM10"));
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(app.write("ATZ\r"));
    EXPECT_EQ(device.read(4, 10000), "ATZ\r");
    ASSERT_TRUE(device.write("\r\nOK\r\n"));
    EXPECT_EQ(app.read(6, 10000), "\r\nOK\r\n");
    // The application's own speed reaches the device, not the table.
    ASSERT_TRUE(app.setBaud(38400));
    EXPECT_TRUE(QTest::qWaitFor([&] { return device.baud() == 38400; }, 10000)) << run.err();
  }

  ::kill(pid_t(run.pid()), SIGTERM);
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.exitCode(), 0) << run.err();
  EXPECT_EQ(namesIn(folder.path()), before) << "the folder keeps what it had, and only that";
  EXPECT_TRUE(readFile(folder.file("VAZEDEV.CFG")) == tableBefore) << "the table file was written";
  if (watch >= 0) {
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the folder's own COM1 was opened";
  }
  if (row.headless) {
    const std::string out = run.out();
    const bool pcap = std::find(row.arguments.begin(), row.arguments.end(), "--pcap") != row.arguments.end();
    if (pcap)
      EXPECT_EQ(out.substr(0, 4), std::string("\xd4\xc3\xb2\xa1", 4)) << "a pcap from its first byte";
    else
      EXPECT_NE(out.find("ATZ"), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceOptionRun,
    ::testing::Values(
        DeviceRow{"HeadlessInAnEmptyFolderToPcap",
                  true,
                  false,
                  {"--device", "DEVICE", "--settings", "115200,N,8,1", "--pcap", "-"},
                  DeviceRow::ptyPath,
                  115200,
                  false},
        DeviceRow{"HeadlessOverTheFoldersOwn",
                  true,
                  true,
                  {"--device", "DEVICE", "--settings=4800,O,8,2"},
                  DeviceRow::relativeLink,
                  4800,
                  true},
        DeviceRow{"HeadlessWithTheTablesLine",
                  true,
                  true,
                  {"--device=DEVICE"},
                  DeviceRow::relativeLink,
                  19200,
                  true},
        DeviceRow{"WindowsInAnEmptyFolder",
                  false,
                  false,
                  {"--settings", "57600,E,7,1", "--device", "DEVICE"},
                  DeviceRow::relativeLink,
                  57600,
                  false},
        DeviceRow{"WindowsOverTheFoldersOwn",
                  false,
                  true,
                  {"--device", "DEVICE", "--settings", "2400,N,8,1"},
                  DeviceRow::ptyPath,
                  2400,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
