#pragma once
// A protocol session over a real loopback socket, driven by the event loop,
// and the outside peers the tests talk to: a process whose output is read
// line by line, and a pump for a pty master.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_queue.h"
#include "core/net/com_port_session.h"

namespace nettest {

inline void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A port nobody listens on right now, for a peer to take.
inline uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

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
// lines.
class PeerProcess {
 public:
  PeerProcess() {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                     [this] { output_ += process_.readAllStandardOutput().toStdString(); });
    QObject::connect(&process_, &QProcess::readyReadStandardError,
                     [this] { errors_ += process_.readAllStandardError().toStdString(); });
  }
  ~PeerProcess() { stop(); }
  bool start(const QString& program, const QStringList& args) {
    process_.start(program, args);
    return process_.waitForStarted(5000);
  }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }
  void terminate() { process_.terminate(); }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  void say(const std::string& line) { process_.write((line + "\n").c_str()); }
  // The first line not taken yet that starts with `prefix`; empty when none
  // came in time. Lines before it are passed over.
  std::string line(const std::string& prefix, int timeoutMs = 15000) {
    std::string found;
    (void)QTest::qWaitFor(
        [&] {
          size_t end;
          while ((end = output_.find('\n', taken_)) != std::string::npos) {
            std::string l = output_.substr(taken_, end - taken_);
            taken_ = end + 1;
            if (l.compare(0, prefix.size(), prefix) == 0) {
              found = l;
              return true;
            }
          }
          return !running() && output_.find('\n', taken_) == std::string::npos;
        },
        timeoutMs);
    return found;
  }
  // What the peer said, for a failure's message.
  std::string transcript() const { return output_ + errors_; }

 private:
  QProcess process_;
  std::string output_, errors_;
  size_t taken_ = 0;
};

}  // namespace nettest
