// The program's binary given command lines that end it at once: the exit
// code, what goes to each output, and that it touched nothing: no file made
// in its folder and no port opened (a pty device waits there as COM1).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QTest>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "program_run.h"
#include "pty_fixture.h"

namespace {

using msmtest::namesIn;
using msmtest::ProgramRun;

// One command line that must end the program at once, with the exit code and both outputs it must
// give. Rows whose standard error ends in "+usage" expect the usage text in place of that marker,
// so a refusal reads as its one line followed by the usage.
struct ExitRow {
  const char* name;
  std::vector<std::string> arguments;
  // Handed to ProgramRun as the third field of its settings; the rows expecting the "DISPLAY is
  // not set" message set it, and neither of them gives --headless.
  bool noDisplay;
  int exitCode;
  // Chooses what standard output is compared with: the usage text, the version text, or nothing at
  // all.
  enum Printed { usage, version, nothing } toStandardOutput;
  // All of standard error; "+usage": followed by the usage.
  std::string standardError;
};

// Each test gets its own scratch folder holding a plain file notes.txt and a pty device linked as
// COM1, plus an inotify watch that records any open of that device, so a row can show the program
// neither made files nor opened the port.
class CommandLineRun : public ::testing::TestWithParam<ExitRow> {
 protected:
  void SetUp() override {
    // Written before the test takes its snapshot of names, so it counts as already there; the
    // FolderIsAFile and DeviceIsAFile rows use it as a path that is neither a folder nor a tty.
    std::ofstream(folder.file("notes.txt")) << "not a folder\n";
    // Non-blocking, so the later read returns at once with -1 when no event is queued instead of
    // waiting for one.
    watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Added after the device is made, so only opens from here on are counted; the watch is on the
    // slave path the COM1 link leads to, so an open through either name raises an event.
    ASSERT_GE(::inotify_add_watch(watch, device.slavePath().c_str(), IN_OPEN), 0);
  }
  void TearDown() override { ::close(watch); }
  // True when any IN_OPEN event has queued since the watch was added; an empty queue makes the
  // non-blocking read fail, which reads as false.
  bool deviceWasOpened() {
    char events[4096];
    return ::read(watch, events, sizeof events) > 0;
  }

  // Declared before device because members are built in this order, so the folder exists when the
  // device is linked into it.
  msmtest::ScratchFolder folder;
  msmtest::PtyDevice device{folder.path(), 1};
  int watch = -1;
};

TEST_P(CommandLineRun, EndsAtOnceTouchingNothing) {
  const ExitRow& row = GetParam();
  // Taken after SetUp, so notes.txt and the COM1 link are part of what must still be there
  // afterwards.
  const std::set<std::string> before = namesIn(folder.path());
  ProgramRun run({row.arguments, folder.path(), row.noDisplay, {}, {}});
  // Asserted so that a program still running ends the test here instead of the later checks
  // reading partial output.
  ASSERT_TRUE(run.ended()) << "still running";
  EXPECT_TRUE(run.endedNormally());
  EXPECT_EQ(run.exitCode(), row.exitCode);
  switch (row.toStandardOutput) {
    case ExitRow::usage:
      EXPECT_EQ(run.out(), msm::usageText());
      break;
    case ExitRow::version:
      EXPECT_EQ(run.out(), msm::versionText());
      break;
    case ExitRow::nothing:
      EXPECT_EQ(run.out(), "");
      break;
  }
  // Expands the "+usage" marker only when it ends the string: "...'--verbose'\n+usage" becomes
  // "...'--verbose'\n" followed by the usage text, while rows without it compare byte for byte.
  std::string error = row.standardError;
  const std::string withUsage = "+usage";
  if (error.size() >= withUsage.size() &&
      error.compare(error.size() - withUsage.size(), withUsage.size(), withUsage) == 0)
    error = error.substr(0, error.size() - withUsage.size()) + msm::usageText();
  EXPECT_EQ(run.err(), error);
  // Compares the sets of names only, so it sees what is there at the end, not a file made and
  // removed during the run.
  EXPECT_EQ(namesIn(folder.path()), before) << "a file was made or removed";
  EXPECT_FALSE(deviceWasOpened()) << "the device port was opened";
}

// Shared by the two MissingFolder rows, which append the system's error text for a missing path.
const std::string missingFolder = "marlo-serial-monitor: cannot use 'missing' as the working folder: ";
const std::string noDisplay =
    "marlo-serial-monitor: no display to show the windows on (DISPLAY is not set); --headless runs without "
    "one\n";

// Each row's name becomes its test's name, so names must stay unique and usable as test names. As
// the rows show, refusals of the command line itself end with the usage and code 2, a folder that
// cannot be used gives code 1 without it, and a device or line the system refuses gives code 2
// without it.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineRun,
    ::testing::Values(
        ExitRow{"Help", {"--help"}, false, 0, ExitRow::usage, ""},
        ExitRow{"ShortHelp", {"-h"}, false, 0, ExitRow::usage, ""},
        ExitRow{"HelpWithoutDisplay", {"--help"}, true, 0, ExitRow::usage, ""},
        ExitRow{"Version", {"--version"}, false, 0, ExitRow::version, ""},
        ExitRow{"VersionWithoutDisplay", {"--version"}, true, 0, ExitRow::version, ""},
        ExitRow{"HelpAfterARun", {"--headless", "--capture", "c", "--help"}, false, 0, ExitRow::usage, ""},
        ExitRow{"UnknownOption",
                {"--verbose"},
                false,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: unrecognized option '--verbose'\n+usage"},
        ExitRow{"Operand",
                {"COM3"},
                false,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: unexpected argument 'COM3'\n+usage"},
        ExitRow{"CaptureWithWindows",
                {"--capture", "run1"},
                false,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: option '--capture' works only with '--headless'\n+usage"},
        ExitRow{"ListenPortOutOfRange",
                {"--headless", "--listen", "127.0.0.1:99999"},
                true,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: --listen '127.0.0.1:99999': '99999' is not a port number (1 to 65535)\n+usage"},
        ExitRow{"ListenShortHandAddress",
                {"--listen=0:22180"},
                false,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: --listen '0:22180': '0' is not an address: write all four numbers (0.0.0.0 "
                "is every interface)\n+usage"},
        ExitRow{"FolderWithoutName",
                {"--headless", "--folder"},
                false,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: option '--folder' requires a value\n+usage"},
        ExitRow{"MissingFolder",
                {"--folder", "missing"},
                false,
                1,
                ExitRow::nothing,
                missingFolder + "No such file or directory\n"},
        ExitRow{"MissingFolderHeadless",
                {"--headless", "--folder", "missing"},
                true,
                1,
                ExitRow::nothing,
                missingFolder + "No such file or directory\n"},
        ExitRow{"FolderIsAFile",
                {"--headless", "--folder=notes.txt"},
                false,
                1,
                ExitRow::nothing,
                "marlo-serial-monitor: cannot use 'notes.txt' as the working folder: Not a directory\n"},
        ExitRow{"FolderIsADevice",
                {"--headless", "--folder", "COM1"},
                false,
                1,
                ExitRow::nothing,
                "marlo-serial-monitor: cannot use 'COM1' as the working folder: Not a directory\n"},
        // A device named for the run: one that is not there, or not a line,
        // or a line no serial port of the system can be set to.
        ExitRow{"DeviceMissing",
                {"--headless", "--device", "ttyGone"},
                true,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: --device 'ttyGone': No such file or directory\n"},
        ExitRow{"DeviceIsAFile",
                {"--device=notes.txt", "--settings", "9600,N,8,1"},
                false,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: --device 'notes.txt': not a tty or a pty\n"},
        ExitRow{"DeviceIsAFolder",
                {"--headless", "--device", "."},
                true,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: --device '.': not a tty or a pty\n"},
        ExitRow{"DeviceWithoutPortNumber",
                {"--headless", "--device", "rfc2217://lab-pc"},
                true,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: --device 'rfc2217://lab-pc': a port number is missing (HOST:PORT)\n+usage"},
        ExitRow{"SettingsNotUnderstood",
                {"--headless", "--device", "COM1", "--settings", "19200,E,8"},
                true,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: --settings '19200,E,8': settings \"19200,E,8\" not understood (SPEED,PARITY,DATA "
                "BITS,STOP BITS)\n+usage"},
        ExitRow{"SettingsNoSerialLineTakes",
                {"--headless", "--device", "COM1", "--settings", "9600,N,8,1.5"},
                true,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: --settings '9600,N,8,1.5': 1.5 stop bits are not supported by the system's "
                "serial lines\n"},
        ExitRow{"FourDataBitsOnALine",
                {"--device", "COM1", "--settings", "9600,N,4,1"},
                false,
                2,
                ExitRow::nothing,
                "marlo-serial-monitor: --settings '9600,N,4,1': 4 data bits are not supported by the system's serial "
                "lines\n"},
        ExitRow{"NoDisplay", {}, true, 1, ExitRow::nothing, noDisplay},
        ExitRow{"NoDisplayInAGoodFolder", {"--folder", "."}, true, 1, ExitRow::nothing, noDisplay}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
