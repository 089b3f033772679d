#include "core/net/telnet_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace msm::net {

namespace {

// Escaped ahead of the socket at most; the rest waits plain.
constexpr size_t kEscapeAhead = 256 * 1024;
constexpr size_t kReadSize = 65536;
// Reads per readiness, so one busy peer cannot hold the thread.
constexpr int kReadsAtOnce = 16;

std::string systemMessage(int err) { return std::strerror(err); }

}  // namespace

TelnetConnection::TelnetConnection(ComPortSession::Role role, Owner& owner) : session_(role), owner_(owner) {}

TelnetConnection::~TelnetConnection() { close(); }

void TelnetConnection::attach(int fd, bool connecting) {
  fd_ = fd;
  connecting_ = connecting;
  // Small writes go out at once: a request and its answer are the traffic
  // that matters most.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  session_.start();
  IoLoop::instance().add(this);
  if (!connecting_) flush();
}

void TelnetConnection::close() {
  if (fd_ < 0) return;
  ++generation_;
  IoLoop::instance().remove(this);
  ::close(fd_);
  fd_ = -1;
  connecting_ = false;
}

void TelnetConnection::end(const std::string& reason) {
  if (fd_ < 0) return;
  close();
  owner_.ended(reason);
}

short TelnetConnection::wanted() const {
  if (fd_ < 0) return 0;
  if (connecting_) return POLLOUT;
  const bool reading = owner_.mayRead();
  return short((reading ? POLLIN : endWhenPeerLeaves_ ? POLLRDHUP : 0) | (session_.output().empty() ? 0 : POLLOUT));
}

void TelnetConnection::ready(short revents) {
  if (connecting_) {
    int err = 0;
    socklen_t size = sizeof err;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
    if (err != 0) {
      end(systemMessage(err));
      return;
    }
    connecting_ = false;
    const uint64_t generation = generation_;
    owner_.connected();
    if (generation == generation_) flush();
    return;
  }
  const uint64_t generation = generation_;
  if (revents & POLLOUT) flush();
  if (generation != generation_) return;
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    readNow(false);
    return;
  }
  if (revents & POLLRDHUP) end("the other end left");
}

void TelnetConnection::send(const char* data, size_t size) {
  if (fd_ < 0 || size == 0) return;
  if (outgoing_.empty() && !connecting_ && !session_.peerSuspended() &&
      session_.output().size() < kEscapeAhead) {
    // Nothing queued before it: escaped straight into what the socket takes.
    const size_t now = std::min(size, kEscapeAhead);
    session_.sendData(data, now);
    data += now;
    size -= now;
  }
  if (size) outgoing_.append(data, size);
  flush();
}

void TelnetConnection::flush() {
  if (fd_ < 0 || connecting_) return;
  ByteQueue& out = session_.output();
  for (;;) {
    while (!outgoing_.empty() && !session_.peerSuspended() && out.size() < kEscapeAhead) {
      const size_t piece = std::min(outgoing_.size(), kEscapeAhead - out.size());
      session_.sendData(outgoing_.front(), piece);
      outgoing_.drop(piece);
    }
    if (out.empty()) return;
    // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE.
    const ssize_t n = ::send(fd_, out.front(), out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out.drop(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the poll says when
    end(systemMessage(n < 0 ? errno : EPIPE));
    return;
  }
}

void TelnetConnection::discardIncoming() { readNow(true); }

void TelnetConnection::readNow(bool discard) {
  static thread_local char buffer[kReadSize];
  const uint64_t generation = generation_;
  for (int i = 0; i < (discard ? 4 * kReadsAtOnce : kReadsAtOnce) && fd_ >= 0; ++i) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      data_.clear();
      session_.receive(buffer, size_t(n), data_);
      deliver(discard);
      if (generation != generation_) return;
      // A short read took all there was; the poll tells of more.
      if (size_t(n) < sizeof buffer || (!discard && !owner_.mayRead())) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    end(n == 0 ? std::string("the connection was closed by the other end") : systemMessage(errno));
    return;
  }
  // Answers to what came, and data the peer let flow again.
  flush();
}

void TelnetConnection::deliver(bool discard) {
  const uint64_t generation = generation_;
  size_t at = 0;
  if (!session_.events().empty()) {
    // Taken first: the owner may act on the session while it handles them.
    events_.assign(session_.events().begin(), session_.events().end());
    session_.clearEvents();
    // Each event takes effect where it stood among the data.
    for (const ComPortEvent& e : events_) {
      if (e.at > at && !discard) {
        owner_.received(data_.data() + at, e.at - at);
        if (generation != generation_) return;
      }
      at = std::max(at, e.at);
      if (e.kind == ComPortEvent::Kind::Failed) {
        end("protocol failure: " + session_.failure());
        return;
      }
      owner_.event(e);
      if (generation != generation_) return;
    }
  }
  if (data_.size() > at && !discard) owner_.received(data_.data() + at, data_.size() - at);
}

}  // namespace msm::net
