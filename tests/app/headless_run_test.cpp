// The program without windows, run from its binary with no display, between
// a pty device linked as COM1 and an application opening COM10: the records
// on standard output, the capture file byte for byte, the end by a signal,
// and a standard output nobody reads or that goes away.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <climits>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "loopback_port.h"
#include "program_run.h"
#include "pty_fixture.h"

extern char** environ;

namespace {

using msmtest::freeLoopbackPort;
using msmtest::namesIn;
using msmtest::readFile;
using msmtest::ProgramRun;

const std::string dashes(48, '-');
// The clock the program is given for its capture files.
const std::pair<std::string, std::string> fixedClock{"MSM_TEST_CLOCK", "2024-03-05T14:02:37"};

// The default table of the working folder: CR and LF by name, and the
// device settings 19200,E,7,2 on port 1, of which the pty that stands for
// the device keeps neither the parity nor the data bits.
void writeDefaultTable(const std::string& folder) {
  std::string bytes;
  for (int code = 0; code < 256; ++code)
    bytes += (code == 13 ? "[CR]" : code == 10 ? "[LF]" : "") + std::string("\r\n");
  for (const char* setting : {"19200", "E", "7", "2", "1"}) bytes += std::string(setting) + "\r\n";
  std::ofstream(folder + "VAZEDEV.CFG", std::ios::binary) << bytes;
}

class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override { writeDefaultTable(folder.path()); }

  // Runs the program on the folder from elsewhere, with no display.
  std::unique_ptr<ProgramRun> start(std::vector<std::string> extra = {}, std::function<void()> inChild = {}) {
    std::vector<std::string> arguments{"--headless", "--folder", folder.path()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto run = std::make_unique<ProgramRun>(
        ProgramRun::Setup{arguments, elsewhere.path(), true, {fixedClock}, std::move(inChild)});
    EXPECT_TRUE(run->started());
    // Up once the device is open with the table's settings and COM10 is there.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return device.baud() == 19200 && ::access(folder.file("COM10").c_str(), F_OK) == 0; }, 20000))
        << run->err();
    return run;
  }

  // ATZ and CR from the application, the answer from the device.
  void converse() {
    msmtest::PtyApp app(folder.file("COM10"));
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(app.write("ATZ\r"));
    ASSERT_EQ(device.read(4, 10000), "ATZ\r");
    ASSERT_TRUE(device.write("\r\nOK\r\n"));
    ASSERT_EQ(app.read(6, 10000), "\r\nOK\r\n");
  }

  msmtest::ScratchFolder folder;
  msmtest::ScratchFolder elsewhere;  // the current folder: nothing lands there
  msmtest::PtyDevice device{folder.path(), 1};
};

const std::string records = "TX:ATZ[CR]\r\nRX:[CR][LF]OK[CR][LF]\r\n";
const std::string closing = "[END CAPTURE] DATE: 05/03/2024  TIME: 14:02:37\r\n" + dashes + "\r\n";

struct EndRow {
  const char* name;
  int signal;
  std::string captureName;
  std::string captureFile;
};

class HeadlessEnd : public HeadlessRun, public ::testing::WithParamInterface<EndRow> {};

TEST_P(HeadlessEnd, PrintsEachRecordCapturesAndEndsCleanly) {
  const EndRow& row = GetParam();
  auto run = start({"--capture", row.captureName});
  converse();
  // Each record is printed as it is recorded, the program still running.
  EXPECT_TRUE(QTest::qWaitFor([&] { return run->out() == records; }, 10000)) << run->out();
  EXPECT_NE(run->err().find("device port: PORT OPEN"), std::string::npos) << run->err();
  // What the device did not take of the table's settings is told.
  EXPECT_NE(run->err().find("Not taken: 7 data bits (the line did not keep it), parity Even (the line did not "
                            "keep it); in force: 19200,N,8,2"),
            std::string::npos)
      << run->err();

  ::kill(pid_t(run->pid()), row.signal);
  ASSERT_TRUE(run->ended());
  EXPECT_TRUE(run->endedNormally());
  EXPECT_EQ(run->exitCode(), 0) << run->err();
  EXPECT_EQ(run->out(), records);
  EXPECT_EQ(readFile(folder.file(row.captureName + ".LOG")), row.captureFile);
  EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"COM1", "VAZEDEV.CFG", row.captureName + ".LOG"}))
      << "COM10 and its lock are removed at the end";
  EXPECT_TRUE(namesIn(elsewhere.path()).empty());
  // Standard error: one line per note, each saying whose it is.
  const std::string err = run->err();
  for (size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
    EXPECT_EQ(err.compare(at, 22, "marlo-serial-monitor: "), 0) << err;
    if (err.find('\n', at) == std::string::npos) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, HeadlessEnd,
    // The capture's header tells the line in force.
    ::testing::Values(EndRow{"Term", SIGTERM, "run1",
                             "CONFIG: 19200,N,8,2\r\n  DATE: 05/03/2024  TIME: 14:02:37\r\n" + dashes +
                                 "\r\n" + records + closing},
                      EndRow{"Interrupt", SIGINT, "raw[PLAIN]", "ATZ[CR][CR][LF]OK[CR][LF]" + closing},
                      EndRow{"HangUp", SIGHUP, "hup",
                             "CONFIG: 19200,N,8,2\r\n  DATE: 05/03/2024  TIME: 14:02:37\r\n" + dashes +
                                 "\r\n" + records + closing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessRun, ACaptureThatCannotStartEndsTheRunWithStatusOne) {
  ASSERT_EQ(::mkdir(folder.file("taken.LOG").c_str(), 0755), 0);
  ProgramRun run(
      {{"--headless", "--folder", folder.path(), "--capture", "taken"}, elsewhere.path(), true, {}, {}});
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_NE(run.err().find("marlo-serial-monitor: cannot capture into taken.LOG: "), std::string::npos)
      << run.err();
  EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"COM1", "VAZEDEV.CFG", "taken.LOG"}));
}

TEST_F(HeadlessRun, AProblemTheWindowsWouldShowIsToldOnStandardError) {
  ASSERT_EQ(::unlink(folder.file("VAZEDEV.CFG").c_str()), 0);
  ASSERT_EQ(::mkdir(folder.file("VAZEDEV.CFG").c_str(), 0755), 0);
  ProgramRun run({{"--headless", "--folder", folder.path()}, elsewhere.path(), true, {}, {}});
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return run.err().find("VAZEDEV.CFG") != std::string::npos &&
               run.err().find("ASCII 2") != std::string::npos;
      },
      20000))
      << run.err();
  EXPECT_EQ(run.out(), "");
  ::kill(pid_t(run.pid()), SIGTERM);
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.exitCode(), 0);
}

TEST_F(HeadlessRun, TheListenAddressReachesTheNetworkVirtualPort) {
  const uint16_t port = freeLoopbackPort();
  ASSERT_NE(port, 0);
  auto run = start({"--listen", ":" + std::to_string(port)});
  const std::string listening = "rfc2217://127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(QTest::qWaitFor([&] { return run->err().find(listening) != std::string::npos; }, 10000))
      << run->err();
  ::kill(pid_t(run->pid()), SIGTERM);
  ASSERT_TRUE(run->ended());
  EXPECT_EQ(run->exitCode(), 0);
}

// Listening beyond loopback lets whoever reaches the address use the device
// without a password: the run says so on standard error, and only then.
TEST_F(HeadlessRun, ListeningBeyondLoopbackIsSaid) {
  struct Row {
    std::string host;
    bool beyond;
  };
  const Row rows[] = {{"0.0.0.0", true}, {"[::]", true}, {"", false}, {"127.0.0.1", false}, {"[::1]", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    const uint16_t port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    auto run = start({"--listen", row.host + ":" + std::to_string(port)});
    // Told once the virtual port is there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return run->err().find("virtual port: PORT") != std::string::npos; }, 10000))
        << run->err();
    const std::string note = "marlo-serial-monitor: the network virtual port listens beyond loopback, on rfc2217://";
    const size_t at = run->err().find(note);
    if (row.beyond) {
      ASSERT_NE(at, std::string::npos) << run->err();
      const std::string line = run->err().substr(at, run->err().find('\n', at) - at);
      EXPECT_NE(line.find(":" + std::to_string(port)), std::string::npos) << line;
      EXPECT_NE(line.find("no password"), std::string::npos) << line;
    } else {
      EXPECT_EQ(at, std::string::npos) << run->err();
    }
    ::kill(pid_t(run->pid()), SIGTERM);
    ASSERT_TRUE(run->ended());
    EXPECT_EQ(run->exitCode(), 0);
  }
}

// The program started with its arguments as bytes, which a QProcess would
// take as text; standard output and error go to files.
pid_t startWithBytes(const std::vector<std::string>& arguments, const std::string& currentFolder,
                     const std::string& outputs) {
  std::vector<std::string> words{MSM_PROGRAM_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
        entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
      environment.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int out = ::open((outputs + "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open((outputs + "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(currentFolder.c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  return child;
}

// A folder emptied and removed at the end by its bytes: the scratch folder's
// own clean-up takes names as text and would leave it.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() {
    if (DIR* dir = ::opendir(path.c_str())) {
      while (const dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
          ::unlink((path + entry->d_name).c_str());
      ::closedir(dir);
    }
    ::rmdir(path.c_str());
  }
};

TEST_F(HeadlessRun, AFolderWhoseNameIsNotUtf8IsTheWorkingFolder) {
  const std::string lab = folder.path() + "caf\xe9 lab/";
  ASSERT_EQ(::mkdir(lab.c_str(), 0755), 0);
  const RemovedAtEnd labRemoved{lab};
  writeDefaultTable(lab);
  msmtest::PtyDevice labDevice(lab, 1);
  msmtest::ScratchFolder logs;
  const pid_t pid = startWithBytes({"--headless", "--folder", lab}, elsewhere.path(), logs.path());
  ASSERT_GT(pid, 0);
  int status = -1;
  auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return labDevice.baud() == 19200 && ::access((lab + "COM10").c_str(), F_OK) == 0; }, 20000))
      << readFile(logs.file("err"));
  {
    msmtest::PtyApp app(lab + "COM10");
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(app.write("ATZ\r"));
    EXPECT_EQ(labDevice.read(4, 10000), "ATZ\r");
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(logs.file("out")) == "TX:ATZ[CR]\r\n"; }, 10000));
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(QTest::qWaitFor(ended, 20000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(logs.file("err"));
  EXPECT_EQ(::access((lab + "COM10").c_str(), F_OK), -1);
  EXPECT_TRUE(namesIn(elsewhere.path()).empty());
}

// Standard output handed to the program as the write end of a pipe.
struct OutputPipe {
  OutputPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) readEnd = fds[0], writeEnd = fds[1];
  }
  ~OutputPipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (readEnd >= 0) ::close(readEnd);
    readEnd = -1;
  }
  void closeWrite() {
    if (writeEnd >= 0) ::close(writeEnd);
    writeEnd = -1;
  }
  std::function<void()> asStandardOutput() const {
    return [fd = writeEnd] { ::dup2(fd, STDOUT_FILENO); };
  }
  int readEnd = -1, writeEnd = -1;
};

TEST_F(HeadlessRun, AStandardOutputNobodyReadsHoldsNothingUp) {
  OutputPipe output;
  auto run = start({}, output.asStandardOutput());
  output.closeWrite();
  msmtest::PtyApp app(folder.file("COM10"));
  ASSERT_TRUE(app.isOpen());
  // Far more records than the pipe holds; the test never reads them.
  const std::string pattern = msmtest::testPattern(256 * 1024);
  std::string got;
  for (size_t at = 0; at < pattern.size(); at += 4096) {
    ASSERT_TRUE(app.write(pattern.substr(at, 4096)));
    got += device.read(std::min<size_t>(4096, pattern.size() - at), 10000);
  }
  EXPECT_EQ(got.size(), pattern.size());
  EXPECT_TRUE(got == pattern) << "the device did not get what the application wrote";
  ASSERT_TRUE(device.write("\r\nOK\r\n"));
  EXPECT_EQ(app.read(6, 10000), "\r\nOK\r\n");

  ::kill(pid_t(run->pid()), SIGTERM);
  ASSERT_TRUE(run->ended(15000)) << "the run did not end while its output was stuck";
  EXPECT_EQ(run->exitCode(), 0);
  EXPECT_EQ(::access(folder.file("COM10").c_str(), F_OK), -1);
}

TEST_F(HeadlessRun, AStandardOutputThatGoesAwayEndsTheRunCleanly) {
  OutputPipe output;
  auto run = start({"--capture", "gone"}, output.asStandardOutput());
  output.closeWrite();
  output.closeRead();
  msmtest::PtyApp app(folder.file("COM10"));
  ASSERT_TRUE(app.isOpen());
  ASSERT_TRUE(app.write("ATZ\r"));
  // The first record finds no reader: the run ends as if closed.
  ASSERT_TRUE(run->ended());
  EXPECT_TRUE(run->endedNormally());
  EXPECT_EQ(run->exitCode(), 0);
  EXPECT_EQ(::access(folder.file("COM10").c_str(), F_OK), -1);
  const std::string capture = readFile(folder.file("gone.LOG"));
  ASSERT_GE(capture.size(), closing.size());
  EXPECT_EQ(capture.substr(capture.size() - closing.size()), closing);
}

// Started with standard descriptors closed (`>&-`): whatever the program
// opens first would take their numbers, and records or notes would be
// written into it (an eventfd, a pty). Each closed one is /dev/null instead.
TEST_F(HeadlessRun, ClosedStandardDescriptorsBecomeDevNull) {
  const std::vector<std::vector<int>> rows = {{1}, {0}, {2}, {0, 1, 2}, {1, 2}};
  for (const std::vector<int>& closed : rows) {
    std::string name;
    for (int fd : closed) name += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + name);
    auto run = start({"--capture", "closed"}, [closed] {
      for (int fd : closed) ::close(fd);
    });
    converse();
    for (int fd = 0; fd <= 2; ++fd) {
      char target[PATH_MAX] = {};
      const std::string link = "/proc/" + std::to_string(run->pid()) + "/fd/" + std::to_string(fd);
      ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << link;
      const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      if (wasClosed)
        EXPECT_STREQ(target, "/dev/null") << "descriptor " << fd;
      else
        EXPECT_STRNE(target, "/dev/null") << "descriptor " << fd;
    }
    // A second conversation: the first records did not end or upset the run.
    converse();
    ::kill(pid_t(run->pid()), SIGTERM);
    ASSERT_TRUE(run->ended());
    EXPECT_EQ(run->exitCode(), 0) << run->err();
    const std::string capture = readFile(folder.file("closed.LOG"));
    EXPECT_NE(capture.find(records + records), std::string::npos) << capture;
    ASSERT_GE(capture.size(), closing.size());
    EXPECT_EQ(capture.substr(capture.size() - closing.size()), closing);
  }
}

// Who may open the virtual port: its owner, and the members of the serial
// ports' group when the program runs in that group; never every user.
struct GroupRow {
  const char* name;
  bool programInGroup;
};

class VirtualPortGroup : public HeadlessRun, public ::testing::WithParamInterface<GroupRow> {
 protected:
  // Opens path as the user nobody, in the groups given: 0 or the errno.
  static int openAsNobody(const std::string& path, std::vector<gid_t> groups) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(255);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_P(VirtualPortGroup, SharesThePortWithTheSerialGroupOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "choosing the program's groups needs root";
  const struct group* serial = ::getgrnam("dialout");
  if (!serial) GTEST_SKIP() << "no dialout group here";
  const gid_t dialout = serial->gr_gid;
  const std::vector<gid_t> groups =
      GetParam().programInGroup ? std::vector<gid_t>{0, dialout} : std::vector<gid_t>{0};
  auto run = start({}, [groups] { ::setgroups(groups.size(), groups.data()); });

  char slave[PATH_MAX] = {};
  ASSERT_GT(::readlink(folder.file("COM10").c_str(), slave, sizeof slave - 1), 0);
  struct stat st {};
  ASSERT_EQ(::stat(slave, &st), 0);
  EXPECT_EQ(st.st_mode & S_IRWXO, 0u) << "open to every user";
  if (GetParam().programInGroup) {
    EXPECT_EQ(st.st_gid, dialout);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(openAsNobody(slave, {dialout}), 0) << "a member of the group cannot open it";
  } else {
    EXPECT_NE(st.st_gid, dialout);
    EXPECT_EQ(openAsNobody(slave, {dialout}), EACCES);
  }
  EXPECT_EQ(openAsNobody(slave, {}), EACCES) << "a user outside the group opens it";

  ::kill(pid_t(run->pid()), SIGTERM);
  ASSERT_TRUE(run->ended());
  EXPECT_EQ(run->exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, VirtualPortGroup,
                         ::testing::Values(GroupRow{"InTheSerialGroup", true}, GroupRow{"NotInIt", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
