#pragma once
// A protocol session over a real loopback socket, driven by the event loop,
// and the outside peers the tests talk to: a process whose output is read
// line by line, and a pump for a pty master.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_queue.h"
#include "core/net/com_port_session.h"
#include "support/files.h"
#include "support/loopback_port.h"

namespace nettest {

// Debian's pyserial lives with the system's interpreter.
inline const QString kPython = "/usr/bin/python3";

using msmtest::readFile;
using msmtest::writeFile;

inline QString ser2netProgram() {
  QString program = QStandardPaths::findExecutable("ser2net");
  if (program.isEmpty())
    program = QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/local/sbin"});
  return program;
}

// The application: opens the port given as its first argument (at 19200
// 7E1 unless told otherwise: baud, data bits, parity letter) and then does
// what it is told on its standard input, one command a line, answering on
// its output; a command the port refuses is answered "refused" and why.
inline const char kApplicationScript[] = R"(import sys, threading, time, serial
baud = int(sys.argv[2]) if len(sys.argv) > 2 else 19200
bits = int(sys.argv[3]) if len(sys.argv) > 3 else 7
parity = sys.argv[4] if len(sys.argv) > 4 else 'E'
try:
    port = serial.serial_for_url(sys.argv[1], baudrate=baud, bytesize=bits, parity=parity, stopbits=1, timeout=1)
except Exception as e:
    print('refused', type(e).__name__, e, flush=True)
    sys.exit(0)
# A write to a serial line waits for as long as the line holds it up; the
# socket under pyserial's network port would give up on the whole write
# once it has taken 5 s, which a busy machine or a device away reaches.
if getattr(port, '_socket', None):
    port._socket.settimeout(None)
def say(*words):
    print(*words, flush=True)
say('open')
def serve(words):
    what = words[0]
    if what == 'until-lines':
        want = (words[1] == '1', words[2] == '1')
        deadline = time.monotonic() + 15
        while (port.dsr, port.cts) != want and time.monotonic() < deadline:
            time.sleep(0.01)
        say('lines', int(port.dsr), int(port.cts))
    elif what == 'dtr':
        port.dtr = words[1] == '1'
        say('done')
    elif what == 'rts':
        port.rts = words[1] == '1'
        say('done')
    elif what == 'break':
        port.break_condition = words[1] == '1'
        say('done')
    elif what == 'rtscts':
        port.rtscts = words[1] == '1'
        say('done')
    elif what == 'xonxoff':
        port.xonxoff = words[1] == '1'
        say('done')
    elif what == 'baud':
        port.baudrate = int(words[1])
        say('done')
    elif what == 'stopbits':
        port.stopbits = float(words[1]) if '.' in words[1] else int(words[1])
        say('done')
    elif what == 'purge-in':
        port.reset_input_buffer()
        say('done')
    elif what == 'purge-out':
        port.reset_output_buffer()
        say('done')
    elif what == 'send':
        port.write(bytes.fromhex(words[1]))
        port.flush()
        say('sent')
    elif what == 'recv':
        want = int(words[1])
        got = bytearray()
        deadline = time.monotonic() + float(words[2]) if len(words) > 2 else time.monotonic() + 10
        while len(got) < want and time.monotonic() < deadline:
            got += port.read(want - len(got))
        say('recv', got.hex() or '-')
    elif what == 'exchange':
        data = open(words[1], 'rb').read()
        writer = threading.Thread(target=port.write, args=(data,))
        writer.start()
        want = int(words[3])
        got = bytearray()
        deadline = time.monotonic() + 240
        while len(got) < want and time.monotonic() < deadline:
            got += port.read(want - len(got))
        writer.join()
        open(words[2], 'wb').write(got)
        say('exchanged', len(got))
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == 'quit':
        break
    try:
        serve(words)
    except Exception as e:
        say('refused', type(e).__name__, e)
port.close()
say('closed')
)";

// Bytes as the script's send and recv write them.
inline std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

inline void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

using msmtest::freeLoopbackPort;

// Listens on loopback, on a port the system picks.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  uint16_t port() const { return port_; }
  // The next connection, or -1 when none came in time.
  int accept(int timeoutMs) {
    int fd = -1;
    const bool came = QTest::qWaitFor(
        [&] { return (fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0; },
        timeoutMs);
    return came ? fd : -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Connects to a loopback port, trying until the peer listens.
inline int connectLoopback(uint16_t port, int timeoutMs) {
  int fd = -1;
  const bool connected = QTest::qWaitFor(
      [&] {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return true;
        ::close(fd);
        fd = -1;
        return false;
      },
      timeoutMs);
  if (!connected) return -1;
  setNonBlocking(fd);
  return fd;
}

// One end of the protocol on a connected socket. Everything received is
// kept; plain data handed to send() goes out as the socket takes it.
class NetEnd {
 public:
  NetEnd(int fd, msm::net::ComPortSession::Role role)
      : session(role), fd_(fd), reader_(fd, QSocketNotifier::Read), writer_(fd, QSocketNotifier::Write) {
    writer_.setEnabled(false);
    QObject::connect(&reader_, &QSocketNotifier::activated, [this] { readable(); });
    QObject::connect(&writer_, &QSocketNotifier::activated, [this] { flush(); });
    session.start();
    flush();
  }
  ~NetEnd() { close(std::string()); }

  void send(const std::string& plain) {
    plain_.append(plain.data(), plain.size());
    flush();
  }
  // Writes what the session has to say (after calling its setters).
  void flush() {
    if (closed) return;
    msm::ByteQueue& out = session.output();
    for (;;) {
      while (!plain_.empty() && !session.peerSuspended() && out.size() < kOutputHigh) {
        const size_t n = std::min(plain_.size(), kPiece);
        session.sendData(plain_.front(), n);
        plain_.drop(n);
      }
      if (out.empty()) break;
      const ssize_t n = ::send(fd_, out.front(), out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        out.drop(size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) close(std::strerror(errno));
      break;
    }
    if (!closed) writer_.setEnabled(!out.empty());
  }
  size_t unsent() { return plain_.size() + (closed ? 0 : session.output().size()); }

  bool saw(msm::net::ComPortEvent::Kind kind, uint32_t value) const {
    for (const auto& e : events)
      if (e.kind == kind && e.value == value) return true;
    return false;
  }
  bool saw(msm::net::ComPortEvent::Kind kind) const {
    for (const auto& e : events)
      if (e.kind == kind) return true;
    return false;
  }

  msm::net::ComPortSession session;
  std::string received;
  std::vector<msm::net::ComPortEvent> events;
  bool closed = false;
  std::string closeReason;

 private:
  static constexpr size_t kOutputHigh = 256 * 1024;
  static constexpr size_t kPiece = 16 * 1024;

  void readable() {
    char buffer[65536];
    for (int reads = 0; reads < 16 && !closed; ++reads) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        session.receive(buffer, size_t(n), received);
        events.insert(events.end(), session.events().begin(), session.events().end());
        session.clearEvents();
        if (session.failed()) close("protocol failure: " + session.failure());
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      close(n == 0 ? "the peer closed the connection" : std::strerror(errno));
    }
    flush();
  }
  void close(const std::string& reason) {
    if (closed) return;
    closed = true;
    closeReason = reason;
    reader_.setEnabled(false);
    writer_.setEnabled(false);
    ::close(fd_);
  }

  int fd_;
  QSocketNotifier reader_, writer_;
  msm::ByteQueue plain_;
};

// Reads and writes a descriptor (a pty master) as it becomes ready.
class FdPump {
 public:
  explicit FdPump(int fd) : fd_(fd), reader_(fd, QSocketNotifier::Read), writer_(fd, QSocketNotifier::Write) {
    writer_.setEnabled(false);
    QObject::connect(&reader_, &QSocketNotifier::activated, [this] {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) received.append(buffer, size_t(n));
    });
    QObject::connect(&writer_, &QSocketNotifier::activated, [this] { flush(); });
  }
  void send(const std::string& data) {
    out_.append(data.data(), data.size());
    flush();
  }
  std::string received;

 private:
  void flush() {
    out_.writeTo(fd_);
    writer_.setEnabled(!out_.empty());
  }
  int fd_;
  QSocketNotifier reader_, writer_;
  msm::ByteQueue out_;
};

// An outside program, stopped at the end; its standard output is read as
// lines. Started with fork and exec rather than QProcess, whose vfork-like
// start leaves ThreadSanitizer blind to the main thread's locks afterwards.
class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() {
    stop();
    for (int fd : {input_, output_.fd, errors_.fd})
      if (fd >= 0) ::close(fd);
  }

  bool start(const QString& program, const QStringList& args) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      return false;
    std::vector<std::string> words{program.toStdString()};
    for (const QString& a : args) words.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_.attach(out[0]);
    errors_.attach(err[0]);
    return pid_ > 0;
  }
  // Runs a program to its end; its exit status, or -1.
  static int run(const QString& program, const QStringList& args, int timeoutMs) {
    PeerProcess p;
    if (!p.start(program, args) || !p.waitForEnd(timeoutMs)) return -1;
    return p.status_;
  }
  void stop() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    waitForEnd(5000);
  }
  void terminate() {
    if (running()) ::kill(pid_, SIGTERM);
  }
  bool waitForEnd(int timeoutMs) {
    return QTest::qWaitFor([&] { return !running(); }, timeoutMs);
  }
  bool running() const {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
  }
  void say(const std::string& line) {
    const std::string text = line + "\n";
    for (size_t at = 0; at < text.size() && input_ >= 0;) {
      const ssize_t n = ::write(input_, text.data() + at, text.size() - at);
      if (n <= 0 && errno != EINTR) return;
      if (n > 0) at += size_t(n);
    }
  }
  // The first line not taken yet that starts with `prefix`; empty when none
  // came in time. Lines before it are passed over.
  std::string line(const std::string& prefix, int timeoutMs = 15000) {
    std::string found;
    (void)QTest::qWaitFor(
        [&] {
          size_t end;
          const std::string& text = output_.text;
          while ((end = text.find('\n', taken_)) != std::string::npos) {
            std::string l = text.substr(taken_, end - taken_);
            taken_ = end + 1;
            if (l.compare(0, prefix.size(), prefix) == 0) {
              found = l;
              return true;
            }
          }
          return !running() && output_.fd < 0;
        },
        timeoutMs);
    return found;
  }
  // What the peer said, for a failure's message.
  std::string transcript() const { return output_.text + errors_.text; }

 private:
  // One of its outputs, read as it comes until it ends.
  struct Output {
    int fd = -1;
    std::string text;
    std::unique_ptr<QSocketNotifier> notifier;
    void attach(int descriptor) {
      fd = descriptor;
      setNonBlocking(fd);
      notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
      QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          notifier->setEnabled(false);
          ::close(fd);
          fd = -1;
        }
      });
    }
  };

  mutable pid_t pid_ = -1;
  mutable int status_ = -1;
  int input_ = -1;
  Output output_, errors_;
  size_t taken_ = 0;
};

inline bool pythonHasPyserial() {
  return QFileInfo::exists(kPython) && PeerProcess::run(kPython, {"-c", "import serial.rfc2217"}, 20000) == 0;
}

// ser2net serving a device (a pty's slave) on a loopback port, with the
// telnet COM-PORT-OPTION.
class Ser2net {
 public:
  // Two stop bits at first, so that a change to one is plainly the client's.
  bool start(const std::string& folder, const std::string& devicePath, uint16_t port) {
    const QString program = ser2netProgram();
    if (program.isEmpty()) return false;
    const std::string config =
        "%YAML 1.1\n---\nconnection: &device\n  accepter: telnet(rfc2217),tcp,127.0.0.1," +
        std::to_string(port) + "\n  connector: serialdev," + devicePath + ",9600n82,local\n";
    if (!writeFile(folder + "ser2net.yaml", config)) return false;
    return process.start(program, {"-d", "-u", "-c", QString::fromStdString(folder + "ser2net.yaml"), "-P",
                                   QString::fromStdString(folder + "ser2net.pid")});
  }
  // True once it takes connections (the probe's is closed at once).
  bool listening(uint16_t port, int timeoutMs) {
    const int fd = connectLoopback(port, timeoutMs);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
  PeerProcess process;
};

}  // namespace nettest
