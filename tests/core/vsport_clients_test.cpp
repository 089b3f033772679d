// The virtual port with real, independent programs on the other end (stty,
// pyserial, picocom, socat), and with other instances of this program in
// the same folder: a second one, one that died, one run by a plain user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "support/as_nobody.h"
#include "vsport_fixture.h"

using namespace msmtest;
using namespace vsporttest;

namespace {

// Started with MSM_TEST_PORT_HOLDER set to a folder, this binary plays
// another instance of the program there instead of running the tests: it
// opens COM10, says "open <slave>" or "error <reason>" on its output, holds
// the port until its input ends, then closes it and exits.
int holdPort(const char* folder) {
  int argc = 1;
  char name[] = "holder";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  VSPort port;
  port.setWorkingFolder(folder);
  if (!port.open("COM10")) {
    std::printf("error %s\n", port.errorString().toLocal8Bit().constData());
    std::fflush(stdout);
    return 1;
  }
  std::printf("open %s\n", port.slavePath().toLocal8Bit().constData());
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  port.close();
  return 0;
}

const struct HolderMode {
  HolderMode() {
    if (const char* folder = std::getenv("MSM_TEST_PORT_HOLDER")) {
      std::fflush(stdout);
      _exit(holdPort(folder));
    }
  }
} holderMode;

// A program run beside the test, its standard streams on pipes. Started by
// fork and exec: QProcess's way of starting one hides the threads' hand-overs
// that follow from ThreadSanitizer.
class Child {
 public:
  // env: extra "NAME=value" entries.
  explicit Child(const QStringList& command, const QStringList& env = {}) {
    const QString program = QStandardPaths::findExecutable(command.value(0));
    if (program.isEmpty()) return;
    // Everything the child needs is made before the fork.
    std::vector<std::string> args{program.toStdString()};
    for (int i = 1; i < command.size(); ++i) args.push_back(command[i].toStdString());
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.push_back(*e);
    for (const QString& e : env) vars.push_back(e.toStdString());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& v : vars) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
    fcntl(output_, F_SETFL, O_NONBLOCK);
    fcntl(errors_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (running()) ::kill(pid_, SIGKILL);
    waitFinished(5000);
    for (int fd : {input_, output_, errors_})
      if (fd >= 0) ::close(fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() {
    drain();
    return pid_ > 0 && exitCode_ == kRunning;
  }
  int exitCode() const { return exitCode_; }
  void write(const std::string& data) { writeAll(input_, data); }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  const std::string& output() {
    drain();
    return out_;
  }
  const std::string& errors() {
    drain();
    return err_;
  }
  // The first line of its output, without its end; the event loop runs.
  bool waitLine(std::string* line, int timeoutMs) {
    if (!QTest::qWaitFor([&] { return output().find('\n') != std::string::npos || !running(); }, timeoutMs))
      return false;
    const size_t end = out_.find('\n');
    if (end == std::string::npos) return false;
    *line = out_.substr(0, end);
    out_.erase(0, end + 1);
    return true;
  }
  // The event loop runs meanwhile, so the port's reports arrive as it goes.
  bool waitFinished(int timeoutMs) {
    if (pid_ <= 0) return false;
    return QTest::qWaitFor([&] { return !running(); }, timeoutMs);
  }
  void kill() {
    if (running()) ::kill(pid_, SIGKILL);
  }

 private:
  static constexpr int kRunning = -1000;
  void drain() {
    char buf[4096];
    for (auto [fd, text] : {std::pair{output_, &out_}, std::pair{errors_, &err_}})
      for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) text->append(buf, size_t(n));
    int status = 0;
    if (exitCode_ == kRunning && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_)
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid_ = -1;
  int exitCode_ = kRunning;
  int input_ = -1, output_ = -1, errors_ = -1;
  std::string out_, err_;
};

// Another instance of the program holding COM10 in folder, optionally run
// as the unprivileged user "nobody".
class OtherInstance {
 public:
  explicit OtherInstance(const std::string& folder, bool asNobody = false)
      : child_(asNobody ? QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self()}
                        : QStringList{self()},
               {"MSM_TEST_PORT_HOLDER=" + QString::fromStdString(folder)}) {
    child_.waitLine(&answer_, 10000);
  }
  // "open /dev/pts/N" or "error <reason>"; where it said nothing, how it
  // ended and what it printed on its standard error.
  const std::string& answer() const { return answer_; }
  std::string told() {
    if (!answer_.empty()) return answer_;
    return "no answer; exit " + std::to_string(child_.exitCode()) + "; stderr: " + child_.errors();
  }
  std::string slave() const { return answer_.rfind("open ", 0) == 0 ? answer_.substr(5) : std::string(); }
  // Closes its port and exits, as the program does when it is closed.
  bool quit() {
    child_.closeInput();
    return child_.waitFinished(10000) && child_.exitCode() == 0;
  }
  // Dies at once, cleaning nothing up.
  bool die() {
    child_.kill();
    return child_.waitFinished(10000);
  }

 private:
  static QString self() { return QCoreApplication::applicationFilePath(); }
  Child child_;
  std::string answer_;
};

std::string readLink(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, size_t(n));
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

struct ClientRun {
  bool finished = false;
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end, giving it input.
ClientRun runClient(const QString& program, const QStringList& args, const std::string& input = std::string(),
                    int timeoutMs = 20000) {
  Child child(QStringList{program} + args);
  ClientRun run;
  if (!child.started()) return run;
  if (!input.empty()) child.write(input);
  child.closeInput();
  run.finished = child.waitFinished(timeoutMs);
  run.exitCode = child.exitCode();
  run.out = child.output();
  run.err = child.errors();
  return run;
}

// The system's Python, where pyserial is installed.
const QString kPython = QStringLiteral("/usr/bin/python3");

std::string sttySpeed(const std::string& link) {
  const ClientRun r = runClient("stty", {"-F", QString::fromStdString(link), "speed"});
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// stopBits 2 or, for the others, one stop bit.
msm::LineSettings line(uint32_t baud, int stopBits) {
  msm::LineSettings l;
  l.baud = baud;
  l.stopBits = stopBits == 2 ? msm::StopBits::Two : msm::StopBits::One;
  return l;
}

}  // namespace

TEST(VSPortClients, SettingsOfRealClientsAreReportedAndKept) {
  struct Case {
    const char* name;
    QString program;
    QStringList args;  // "@" stands for the link
    std::string log;   // the port's reports for the whole run
    std::string nextSees;
    int exitCode = 0;
    std::string input{};   // the client's standard input
    std::string output{};  // what it prints: the port's answer
  };
  const Case cases[] = {
      {"stty sets a speed and closes at once",
       "stty",
       {"-F", "@", "19200"},
       "open, set baud 19200 stops 0, close",
       "19200"},
      {"stty sets two stop bits",
       "stty",
       {"-F", "@", "cstopb"},
       "open, set baud 9600 stops 2, close",
       "9600"},
      // stty reads the line back and finds a pty's answer to B0 not quite
      // what it asked for; the hang-up was made all the same.
      {"stty hangs up", "stty", {"-F", "@", "0"}, "open, set baud 0 stops 0, close", "9600", 1},
      {"pyserial opens at 57600 with two stop bits",
       kPython,
       {"-c", "import serial,sys; serial.Serial(sys.argv[1], 57600, stopbits=2).close()", "@"},
       "open, set baud 57600 stops 2, close",
       "57600"},
      {"picocom sets 38400 and leaves it",
       "picocom",
       {"-q", "-X", "-r", "-b", "38400", "@"},
       "open, set baud 38400 stops 0, close",
       "38400"},
      // These two put the line back as they found it when they leave.
      {"picocom at 38400 asks and leaves",
       "picocom",
       {"-q", "-b", "38400", "-t", "AT\r", "-x", "300", "@"},
       "open, set baud 38400 stops 0, close",
       "9600",
       0,
       "",
       "\r\nOK\r\n"},
      {"socat at 115200 asks and leaves",
       "socat",
       {"-", "@,b115200,raw,echo=0"},
       "open, set baud 115200 stops 0, close",
       "9600",
       0,
       "AT\r",
       "\r\nOK\r\n"},
  };
  for (const auto& c : cases) {
    LinkedPort p;
    p.port.setLineInForce(line(9600, 0));
    // A modem that answers every command line.
    p.sink.setAnswer([&](const std::string& request) {
      if (request.find('\r') != std::string::npos) p.port.write("\r\nOK\r\n", 6);
    });
    ASSERT_TRUE(p.open()) << c.name;
    QStringList args = c.args;
    args.replaceInStrings(QRegularExpression("^@"), QString::fromStdString(p.link()));
    const ClientRun run = runClient(c.program, args, c.input);
    ASSERT_TRUE(run.finished) << c.name;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.output) << c.name;
    ASSERT_TRUE(p.log.waitForLast("close")) << c.name << ": " << p.log.text();
    EXPECT_EQ(p.log.text(), c.log) << c.name;
    EXPECT_EQ(sttySpeed(p.link()), c.nextSees) << c.name;
    p.sink.setAnswer(nullptr);
  }
}

TEST(VSPortClients, PyserialQuickCyclesLoseNoAnswer) {
  LinkedPort p;
  p.sink.setAnswer([&](const std::string& request) {
    if (request.find('\r') != std::string::npos) p.port.write("\r\nOK\r\n", 6);
  });
  ASSERT_TRUE(p.open());
  const char* script =
      "import serial, sys\n"
      "lost = 0\n"
      "for i in range(200):\n"
      "    s = serial.Serial(sys.argv[1], 9600, timeout=2)\n"
      "    s.write(b'AT\\r')\n"
      "    if s.read(6) != b'\\r\\nOK\\r\\n': lost += 1\n"
      "    s.close()\n"
      "print(lost)\n";
  const ClientRun run = runClient(kPython, {"-c", script, QString::fromStdString(p.link())}, "", 120000);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "0\n") << "answers lost";
  std::string requests;
  for (int i = 0; i < 200; ++i) requests += "AT\r";
  EXPECT_EQ(p.sink.received(), requests);
  ASSERT_TRUE(p.log.waitForLast("close"));
  EXPECT_EQ(p.log.count("open"), p.log.count("close"));
  p.sink.setAnswer(nullptr);
}

TEST(VSPortClients, TwoPyserialOpenersOneLeaves) {
  LinkedPort p;
  ASSERT_TRUE(p.open());
  const char* script =
      "import serial, sys\n"
      "a = serial.Serial(sys.argv[1], 9600, timeout=5)\n"
      "b = serial.Serial(sys.argv[1], 9600, timeout=5)\n"
      "a.close()\n"
      "print('one left', flush=True)\n"
      "print(b.read(5).decode(), flush=True)\n"
      "b.close()\n";
  Child client({kPython, "-c", script, QString::fromStdString(p.link())});
  std::string line;
  ASSERT_TRUE(client.waitLine(&line, 10000)) << client.errors();
  ASSERT_EQ(line, "one left");
  p.write("hello");
  ASSERT_TRUE(client.waitFinished(10000));
  EXPECT_EQ(client.output(), "hello\n") << client.errors();
  ASSERT_TRUE(p.log.waitForLast("close"));
  // Open until the last of them left.
  EXPECT_EQ(p.log.count("open"), 1u) << p.log.text();
  EXPECT_EQ(p.log.count("close"), 1u) << p.log.text();
}

TEST(VSPortInstances, ARunningInstanceKeepsItsName) {
  LinkedPort p;
  OtherInstance other(p.folder.path());
  ASSERT_FALSE(other.slave().empty()) << other.told();
  EXPECT_FALSE(p.open());
  EXPECT_EQ(p.port.errorString().toStdString(), "COM10 is in use by another program");
  EXPECT_EQ(readLink(p.link()), other.slave());

  // It closes as the program does: its link and lock go, the name is free.
  ASSERT_TRUE(other.quit());
  EXPECT_FALSE(exists(p.link()));
  EXPECT_FALSE(exists(p.folder.file(".COM10.lock")));
  ASSERT_TRUE(p.open()) << p.port.errorString().toStdString();

  // And the other way round: ours is held now.
  OtherInstance late(p.folder.path());
  EXPECT_EQ(late.answer(), "error COM10 is in use by another program");
  EXPECT_EQ(readLink(p.link()), p.port.slavePath().toStdString());
}

TEST(VSPortInstances, TheLinkOfAnInstanceThatDiedIsTakenOver) {
  LinkedPort p;
  OtherInstance other(p.folder.path());
  ASSERT_FALSE(other.slave().empty()) << other.told();
  ASSERT_TRUE(other.die());
  // Left behind as it was.
  EXPECT_EQ(readLink(p.link()), other.slave());
  ASSERT_TRUE(p.open()) << p.port.errorString().toStdString();
  EXPECT_EQ(readLink(p.link()), p.port.slavePath().toStdString());
  PtyApp app(p.link());
  ASSERT_TRUE(p.log.waitForLast("open"));
}

TEST(VSPortInstances, AnExclusiveLockLeftBehindIsLiftedForAPlainUser) {
  // Run as "nobody", the program cannot open a slave an application left
  // locked; the name must still lead to a port anyone may open.
  if (!nobodyCanRun(QCoreApplication::applicationFilePath().toLocal8Bit().constData()))
    GTEST_SKIP() << "the test binary is out of reach of the user nobody";
  LinkedPort p;
  ASSERT_EQ(chmod(p.folder.path().c_str(), 0777), 0);
  OtherInstance other(p.folder.path(), true);
  ASSERT_FALSE(other.slave().empty()) << other.told();
  {
    PtyApp app(p.link());
    ASSERT_TRUE(app.isOpen());
    ASSERT_EQ(ioctl(app.fd(), TIOCEXCL), 0);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return exists(p.link()) && readLink(p.link()) != other.slave(); }, 5000))
      << "the link still leads to the locked slave";
  PtyApp next(p.link());
  ASSERT_TRUE(next.isOpen());
  int locked = -1;
  ASSERT_EQ(ioctl(next.fd(), TIOCGEXCL, &locked), 0);
  EXPECT_EQ(locked, 0);
  next.close();
  const ClientRun asNobody = runClient("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "stty",
                                                   "-F", QString::fromStdString(p.link())});
  EXPECT_EQ(asNobody.exitCode, 0) << asNobody.err;
  EXPECT_TRUE(other.quit());
}
