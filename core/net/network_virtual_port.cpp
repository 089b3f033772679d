#include "core/net/network_virtual_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/byte_queue.h"
#include "core/handover.h"
#include "core/io_loop.h"
#include "core/net/telnet_connection.h"

namespace msm::net {

namespace {

using Kind = ComPortEvent::Kind;

// Settings an application sends together (pyserial sends its four one
// after the other) are reported together once the line has been quiet this
// long, so the device port takes them as one change.
constexpr auto kLineSettle = std::chrono::milliseconds(15);
// The answers to the application's settings wait for the line in force; an
// owner that does not tell it within this long has nothing behind the port
// that could refuse, and what was asked is answered.
constexpr auto kAnswerWait = std::chrono::seconds(2);
// What the application wrote and the sink left waiting, at most, while no
// sink reads it.
constexpr size_t kHoldAtMost = 8 * 1024 * 1024;
// A listener that cannot take a connection (no descriptor left) waits this
// long before it tries again.
constexpr auto kAcceptRest = std::chrono::milliseconds(200);

SocketAddress loopbackAddress(int family, uint16_t port) {
  SocketAddress s;
  s.family = family;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&s.address);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s.size = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&s.address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    s.size = sizeof(sockaddr_in6);
  }
  return s;
}

}  // namespace

// Everything here belongs to the I/O thread.
class NetworkVirtualPort::Server : public TelnetConnection::Owner {
 public:
  explicit Server(NetworkVirtualPort* owner) : owner_(owner) {}
  ~Server() override { stop(); }

  struct Listener : IoLoop::Client {
    Listener(Server* server, int fd) : server(server), descriptor(fd) {}
    ~Listener() override {
      if (resume) IoLoop::instance().cancel(resume);
    }
    Server* server;
    int descriptor;
    uint64_t resume = 0;  // set while it rests
    int fd() const override { return descriptor; }
    short wanted() const override { return resume ? 0 : POLLIN; }
    void ready(short) override { server->acceptFrom(*this); }
  };

  // Listens on each address; the reasons of those that fail are listed.
  // True when at least one listens.
  bool listen(const std::vector<SocketAddress>& addresses, bool anyWillDo, uint64_t session,
              std::vector<std::string>* listening, std::string* failures) {
    session_ = session;
    bool bothFamilies = false;
    for (const SocketAddress& a : addresses) bothFamilies |= a.family != addresses.front().family;
    for (const SocketAddress& a : addresses) {
      const int fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const int on = 1;
      bool ok = fd >= 0;
      // A restart finds its port free although the last run's connections
      // linger in TIME_WAIT.
      ok = ok && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
      // Where IPv4 has its own socket, the IPv6 one leaves it alone.
      if (ok && a.family == AF_INET6 && bothFamilies)
        ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0;
      ok = ok && ::bind(fd, reinterpret_cast<const sockaddr*>(&a.address), a.size) == 0;
      ok = ok && ::listen(fd, 4) == 0;
      if (!ok) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        // Loopback without IPv6 on this machine is no failure.
        if (anyWillDo && a.family == AF_INET6 && (err == EADDRNOTAVAIL || err == EAFNOSUPPORT)) continue;
        if (!failures->empty()) *failures += "; ";
        *failures += addressText(a) + ": " + std::strerror(err);
        continue;
      }
      listeners_.push_back(std::make_unique<Listener>(this, fd));
      IoLoop::instance().add(listeners_.back().get());
      listening->push_back(addressText(a));
    }
    return !listeners_.empty();
  }

  void stop() {
    for (auto& l : listeners_) {
      IoLoop::instance().remove(l.get());
      ::close(l->descriptor);
    }
    listeners_.clear();
    if (reportTimer_) IoLoop::instance().cancel(reportTimer_);
    reportTimer_ = 0;
    cancelAnswerWait();
    if (connection_) connection_->close();
    connection_.reset();
    held_.clear();
  }

  void acceptFrom(Listener& listener) {
    for (;;) {
      SocketAddress peer;
      peer.size = sizeof peer.address;
      const int fd = ::accept4(listener.descriptor, reinterpret_cast<sockaddr*>(&peer.address), &peer.size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          // Out of descriptors or memory: the newcomer stays ready, and would
          // keep the thread spinning; the listener rests a moment instead.
          Listener* l = &listener;
          l->resume = IoLoop::instance().callLater(kAcceptRest, [l] { l->resume = 0; });
        }
        return;
      }
      peer.family = peer.address.ss_family;
      const std::string address = addressText(peer);
      if (connection_ || (admission_ && !admission_(address))) {
        refuse(fd);
        continue;
      }
      connection_ = std::make_unique<TelnetConnection>(ComPortSession::Role::Server, *this);
      // A client that left lets go at once, even while nothing it sends is
      // read (the device away): the port is free for the next.
      connection_->endWhenPeerLeaves();
      ComPortSession& s = connection_->session();
      s.setLineInForce(lineInForce_);
      s.setAnswersWait(true);
      s.setModemLines(modemLines_);
      reported_ = lineInForce_;
      set_ = LineChange();
      firstReport_ = true;
      connection_->attach(fd, false);
      const QString client = QString::fromLocal8Bit(address.c_str());
      report([client](NetworkVirtualPort* o) {
        o->client_ = client;
        emit o->openedChanged(true);
      });
    }
  }

  // The port is held: the newcomer learns it at once from a reset, not
  // from a timeout of its own.
  static void refuse(int fd) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
  }

  // ---- TelnetConnection::Owner ----
  bool mayRead() const override {
    if (!held_.empty()) return false;
    return sink_ ? sink_->mayRead() : held_.size() < kHoldAtMost;
  }

  void received(const char* data, size_t size) override {
    if (held_.empty() && sink_ && sink_->offered(data, size)) return;
    held_.append(data, size);
  }

  void event(const ComPortEvent& e) override {
    switch (e.kind) {
      case Kind::BaudRate:
        set_.baud = e.value;
        armLineReport();
        break;
      case Kind::DataSize:
        set_.dataBits = uint8_t(e.value);
        armLineReport();
        break;
      case Kind::Parity:
        set_.parity = parityOfCode(uint8_t(e.value));
        armLineReport();
        break;
      case Kind::StopSize:
        set_.stopBits = stopBitsOfCode(uint8_t(e.value));
        armLineReport();
        break;
      case Kind::FlowControl:
        // DCD and DSR flow control are not a serial line's on this system.
        if (const auto flow = flowOfCode(uint8_t(e.value))) {
          set_.flow = flow;
          armLineReport();
        }
        break;
      case Kind::Dtr:
        control(LineControl::Kind::Dtr, e.value != 0);
        break;
      case Kind::Rts:
        control(LineControl::Kind::Rts, e.value != 0);
        break;
      case Kind::Break:
        control(LineControl::Kind::Break, e.value != 0);
        break;
      case Kind::Purge:
        // The server's receive buffer holds what goes to the application,
        // its transmit buffer what the application sent for the line.
        if (e.value & uint32_t(PurgeWhat::ReceiveBuffer)) connection_->purgeOutgoing();
        if (e.value & uint32_t(PurgeWhat::TransmitBuffer)) held_.clear();
        break;
      default:
        break;
    }
  }

  void ended(const std::string&) override {
    reportLine();
    cancelAnswerWait();
    // Not from inside its own call: it goes once this one has returned.
    TelnetConnection* done = connection_.release();
    IoLoop::instance().post([done] { delete done; });
    IoLoop::instance().wake();
    if (letGo_) letGo_();
    report([](NetworkVirtualPort* o) {
      o->client_.clear();
      emit o->openedChanged(false);
    });
  }

  // ---- what the owner asks ----
  void write(const char* data, size_t size) {
    // Nobody to deliver to: like a line with nothing at its end.
    if (connection_) connection_->send(data, size);
  }
  size_t pendingWrite() const { return connection_ ? connection_->pending() : 0; }
  size_t waiting() const { return held_.size(); }
  std::string takeWaiting() {
    std::string all = held_.takeAll();
    if (!all.empty()) IoLoop::instance().wake();
    return all;
  }
  void purge() {
    if (connection_) connection_->purgeOutgoing();
    held_.clear();
    IoLoop::instance().wake();
  }
  void setModemLine(uint8_t line, bool on) {
    modemLines_ = on ? uint8_t(modemLines_ | line) : uint8_t(modemLines_ & ~line);
    if (!connection_) return;
    connection_->session().setModemLines(modemLines_);
    connection_->flush();
  }
  void setLineInForce(const LineSettings& line) {
    lineInForce_ = line;
    // The port's line is the device's: what the application set is
    // answered with what the device took of it, and one that asks learns it.
    if (!connection_) return;
    cancelAnswerWait();
    connection_->session().answerLine(lineInForce_);
    connection_->flush();
  }

  PortSink* sink_ = nullptr;
  std::function<bool(const std::string& address)> admission_;
  std::function<void()> letGo_;
  std::unique_ptr<TelnetConnection> connection_;

 private:
  template <typename Fn>
  void report(Fn fn) {
    owner_->reports_->post([o = owner_, session = session_, fn] {
      if (o->session_ == session) fn(o);
    });
  }

  void control(LineControl::Kind kind, bool on) {
    // What was set before it is heard of before it.
    reportLine();
    LineControl c;
    c.kind = kind;
    c.on = on;
    report([c](NetworkVirtualPort* o) { emit o->controlSet(c); });
  }

  void armLineReport() {
    if (reportTimer_) IoLoop::instance().cancel(reportTimer_);
    reportTimer_ = IoLoop::instance().callLater(kLineSettle, [this] {
      reportTimer_ = 0;
      reportLine();
    });
  }

  // What the application set since the last report: all of it the first
  // time, then what changed.
  void reportLine() {
    if (reportTimer_) IoLoop::instance().cancel(reportTimer_);
    reportTimer_ = 0;
    LineChange change;
    if (set_.baud && (firstReport_ || *set_.baud != reported_.baud)) change.baud = set_.baud;
    if (set_.dataBits && (firstReport_ || *set_.dataBits != reported_.dataBits)) change.dataBits = set_.dataBits;
    if (set_.parity && (firstReport_ || *set_.parity != reported_.parity)) change.parity = set_.parity;
    if (set_.stopBits && (firstReport_ || *set_.stopBits != reported_.stopBits)) change.stopBits = set_.stopBits;
    if (set_.flow && (firstReport_ || *set_.flow != reported_.flow)) change.flow = set_.flow;
    set_ = LineChange();
    if (!change.setsLine()) {
      // Asked again for what it asked before: the line in force answers.
      if (connection_ && connection_->session().answersWaiting()) setLineInForce(lineInForce_);
      return;
    }
    firstReport_ = false;
    reported_ = change.appliedTo(reported_);
    report([change](NetworkVirtualPort* o) { emit o->lineSet(change); });
    if (!answerTimer_)
      answerTimer_ = IoLoop::instance().callLater(kAnswerWait, [this] {
        answerTimer_ = 0;
        if (!connection_) return;
        connection_->session().answerLine(connection_->session().line());
        connection_->flush();
      });
  }

  void cancelAnswerWait() {
    if (answerTimer_) IoLoop::instance().cancel(answerTimer_);
    answerTimer_ = 0;
  }

  NetworkVirtualPort* owner_;
  uint64_t session_ = 0;
  std::vector<std::unique_ptr<Listener>> listeners_;
  ByteQueue held_;  // from the application, left waiting by the sink
  LineSettings lineInForce_;
  uint8_t modemLines_ = 0;
  // The connection's line as last reported, and what the application set
  // since.
  LineSettings reported_;
  LineChange set_;
  bool firstReport_ = true;
  uint64_t reportTimer_ = 0;
  uint64_t answerTimer_ = 0;
};

NetworkVirtualPort::NetworkVirtualPort(QObject* parent)
    : VirtualPort(parent), reports_(new Handover(this)), server_(std::make_unique<Server>(this)) {
  qRegisterMetaType<msm::LineChange>();
  qRegisterMetaType<msm::LineControl>();
}

NetworkVirtualPort::~NetworkVirtualPort() {
  IoLoop::instance().call([this] {
    server_->stop();
    server_->sink_ = nullptr;
  });
}

void NetworkVirtualPort::setListenAddress(const std::string& text) {
  listen_ = ListenAddress();
  listenProblem_.clear();
  if (text.empty()) return;
  std::string why;
  if (const std::optional<ListenAddress> listen = parseListenAddress(text, &why))
    listen_ = *listen;
  else
    listenProblem_ = QStringLiteral("--listen \"%1\": %2")
                         .arg(QString::fromLocal8Bit(text.c_str()), QString::fromLocal8Bit(why.c_str()));
}

void NetworkVirtualPort::setAdmission(std::function<bool(const std::string& address)> mayHold,
                                      std::function<void()> letGo) {
  IoLoop::instance().call([&] {
    server_->admission_ = std::move(mayHold);
    server_->letGo_ = std::move(letGo);
  });
}

void NetworkVirtualPort::setSink(PortSink* sink) {
  IoLoop::instance().call([&] { server_->sink_ = sink; });
}

bool NetworkVirtualPort::open(const std::string& name) {
  close();
  if (!listenProblem_.isEmpty()) {
    error_ = listenProblem_;
    return false;
  }
  const uint16_t port = listen_.port ? listen_.port : virtualPortNumber(name);
  if (port == 0) {
    error_ = QStringLiteral("%1 names no network port (only COM1 to COM%2 do)")
                 .arg(QString::fromLatin1(name.data(), qsizetype(name.size())))
                 .arg(65535 - kVirtualPortBase);
    return false;
  }
  std::string failures;
  std::vector<SocketAddress> addresses;
  const bool loopback = listen_.host.empty();
  if (loopback)
    addresses = {loopbackAddress(AF_INET, port), loopbackAddress(AF_INET6, port)};
  else
    addresses = resolve(listen_.host, port, true, &failures);
  std::vector<std::string> listening;
  const uint64_t session = ++session_;
  bool ok = false;
  if (!addresses.empty())
    IoLoop::instance().call(
        [&] { ok = server_->listen(addresses, loopback, session, &listening, &failures); });
  if (!ok) {
    IoLoop::instance().call([this] { server_->stop(); });
    error_ = QStringLiteral("Cannot listen on %1").arg(QString::fromLocal8Bit(failures.c_str()));
    return false;
  }
  name_ = name;
  listeningPort_ = port;
  std::string text = "rfc2217://";
  for (size_t i = 0; i < listening.size(); ++i) text += (i ? ", " : "") + listening[i];
  // Some addresses may listen and others not: the tooltip tells both.
  if (!failures.empty()) text += " (not " + failures + ")";
  where_ = QString::fromLocal8Bit(text.c_str());
  error_.clear();
  return true;
}

void NetworkVirtualPort::close() {
  ++session_;
  IoLoop::instance().call([this] { server_->stop(); });
  name_.clear();
  listeningPort_ = 0;
  where_.clear();
  client_.clear();
}

bool NetworkVirtualPort::purge() {
  IoLoop::instance().call([this] { server_->purge(); });
  return true;
}

void NetworkVirtualPort::setDsr(bool on) {
  IoLoop::instance().call([this, on] { server_->setModemLine(kDataSetReady, on); });
}

void NetworkVirtualPort::setCts(bool on) {
  IoLoop::instance().call([this, on] { server_->setModemLine(kClearToSend, on); });
}

void NetworkVirtualPort::setLineInForce(const LineSettings& line) {
  IoLoop::instance().call([this, line] { server_->setLineInForce(line); });
}

void NetworkVirtualPort::write(const char* data, size_t size) { server_->write(data, size); }
size_t NetworkVirtualPort::pendingWrite() const { return server_->pendingWrite(); }
size_t NetworkVirtualPort::waiting() const { return server_->waiting(); }
std::string NetworkVirtualPort::takeWaiting() { return server_->takeWaiting(); }

}  // namespace msm::net
