#include "core/net/network_device.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/byte_queue.h"
#include "core/handover.h"
#include "core/io_loop.h"
#include "core/net/name_lookup.h"
#include "core/net/net_addresses.h"
#include "core/net/telnet_connection.h"

namespace msm::net {

namespace {

using Kind = ComPortEvent::Kind;

// What the sink leaves here stays bounded: beyond it the remote end waits
// in the network, as a device waits behind a busy line.
constexpr size_t kHoldAtMost = 8 * 1024 * 1024;

}  // namespace

// Everything here belongs to the I/O thread.
class NetworkDevice::Link : public TelnetConnection::Owner {
 public:
  explicit Link(NetworkDevice* owner) : owner_(owner) {}
  ~Link() override { stop(); }

  struct Wishes {
    LineSettings line;
    uint64_t lineSerial = 0;
    std::optional<bool> dtr, rts;
  };

  // Where the link stands: nothing under way, the host being looked up, a
  // connection being made to one of its addresses, or connected.
  enum class Stage : uint8_t { Idle, LookingUp, Connecting, Up };

  // Looks the remote port up and connects to it, for the open port or, when
  // probing, as an attempt of the watch for the port's return. Nothing here
  // waits: each stage goes on when the loop hears of the last one, and a
  // failure is reported.
  void start(const RemotePort& remote, uint64_t session, bool probing, const Wishes& wishes) {
    stop();
    session_ = session;
    probing_ = probing;
    wishes_ = wishes;
    lineSerial_ = wishes.lineSerial;
    stage_ = Stage::LookingUp;
    std::string why;
    const bool started = lookup_.start(
        remote.host, remote.port,
        [this](std::vector<SocketAddress> found, const std::string& error) {
          looked(std::move(found), error);
        },
        &why);
    if (!started) fail(why);
  }
  // An opening takes over what the watch connected.
  void adopt() { probing_ = false; }

  void stop() {
    lookup_.cancel();
    if (connection_) {
      // What was handed to us for the device goes out before the close.
      connection_->flush();
      connection_->close();
      connection_.reset();
    }
    stopAnswerWait();
    stage_ = Stage::Idle;
    probing_ = false;
  }

  // Connected, or on the way to it.
  bool alive() const { return stage_ != Stage::Idle; }
  // Why the last attempt ended, and whether that was less than a retry's
  // interval ago: the port is not tried again before then.
  const std::string& lastEnd() const { return lastEnd_; }
  bool endedLately() const {
    return !lastEnd_.empty() &&
           std::chrono::steady_clock::now() - lastEndAt_ < std::chrono::milliseconds(NetworkDevice::kRetryMs);
  }
  ComPortSession* session() { return connection_ ? &connection_->session() : nullptr; }
  void flush() {
    if (connection_) connection_->flush();
  }
  Wishes& wishes() { return wishes_; }

  // ---- TelnetConnection::Owner ----
  bool mayRead() const override {
    return in_.empty() ? (!sink_ || sink_->mayRead()) : in_.size() < kHoldAtMost;
  }

  void received(const char* data, size_t size) override {
    if (in_.empty() && sink_ && sink_->offered(data, size)) return;
    in_.append(data, size);
  }

  // Sends the line (the owner's serial number `serial` of it); the answers
  // to it are awaited.
  void sendLine(const LineSettings& line, uint64_t serial) {
    wishes_.line = line;
    lineSerial_ = serial;
    if (!connection_) return;
    ComPortSession& s = connection_->session();
    s.setLine(line);
    s.setFlowControl(flowCode(line.flow));
    // Not agreed yet, the settings wait and go out once, the latest of each.
    if (!s.comPortActive()) awaiting_.fill(0);
    awaitAnswers();
    connection_->flush();
  }

  void event(const ComPortEvent& e) override {
    if (e.kind == Kind::ModemState) {
      const uint8_t state = uint8_t(e.value);
      report([state](NetworkDevice* o) { o->noteModemState(state); });
    } else if (e.kind == Kind::BaudRate || e.kind == Kind::DataSize || e.kind == Kind::Parity ||
               e.kind == Kind::StopSize) {
      const LineField field = e.kind == Kind::BaudRate   ? LineField::Baud
                              : e.kind == Kind::DataSize ? LineField::DataBits
                              : e.kind == Kind::Parity   ? LineField::Parity
                                                         : LineField::StopBits;
      int& waiting = awaiting_[size_t(field)];
      if (waiting == 0) return;
      --waiting;
      // Told once every field has the answer to its latest setting: the
      // line as a whole, and not an earlier one answered late.
      if (std::all_of(awaiting_.begin(), awaiting_.end(), [](int n) { return n == 0; }) && connection_) {
        const LineSettings remote = connection_->session().line();
        report([remote, serial = lineSerial_](NetworkDevice* o) {
          // A newer line went out meanwhile: its own answers will tell.
          if (serial == o->lineSerial_) o->answered(remote);
        });
      }
    } else if (e.kind == Kind::ComPortAgreed) {
      stopAnswerWait();
    } else if (e.kind == Kind::ComPortRefused) {
      // The settings asked for cannot reach the line: not the port asked for.
      stopAnswerWait();
      retire();
      fail("the other end takes no line settings (it does not speak RFC 2217)", false);
    }
  }

  void connected() override {
    stage_ = Stage::Up;
    // A server that never answers the option would leave the port open with
    // nothing reaching the line.
    stopAnswerWait();
    answerWait_ = IoLoop::instance().callLater(std::chrono::milliseconds(NetworkDevice::kAnswerWaitMs), [this] {
      answerWait_ = 0;
      if (!connection_) return;
      retire();
      fail("the other end does not answer the serial-port option within " +
               std::to_string(NetworkDevice::kAnswerWaitMs / 1000) + " s (it does not speak RFC 2217)",
           false);
    });
    if (!early_.empty()) {
      const std::string early = early_.takeAll();
      connection_->send(early.data(), early.size());
    }
    if (probing_) report([](NetworkDevice* o) { o->lookedAgain(true, true); });
  }

  void ended(const std::string& reason) override {
    const bool wasUp = stage_ == Stage::Up;
    retire();
    if (!wasUp && next_ < addresses_.size()) {
      // This address would not take the connection; the next may.
      lastFailure_ = reason;
      tryNext();
      return;
    }
    fail(reason);
  }

  // ---- what the owner asks ----
  void write(const char* data, size_t size) {
    if (stage_ == Stage::Up)
      connection_->send(data, size);
    else
      early_.append(data, size);
  }
  size_t pendingWrite() const { return early_.size() + (connection_ ? connection_->pending() : 0); }
  size_t waiting() const { return in_.size(); }
  std::string takeWaiting() {
    std::string all = in_.takeAll();
    if (!all.empty()) IoLoop::instance().wake();
    return all;
  }
  void discardWaiting() {
    in_.clear();
    if (!connection_ || stage_ != Stage::Up) return;
    connection_->discardIncoming();
    // And what the remote end holds for us, unless reading the rest ended
    // the connection.
    if (connection_) {
      connection_->session().purge(PurgeWhat::ReceiveBuffer);
      connection_->flush();
    }
  }

  PortSink* sink_ = nullptr;

 private:
  template <typename Fn>
  void report(Fn fn) {
    owner_->reports_->post([o = owner_, session = session_, fn] {
      if (o->session_ == session) fn(o);
    });
  }

  void looked(std::vector<SocketAddress> found, const std::string& error) {
    if (found.empty()) {
      // A name server may answer later: the watch tries again.
      fail(error);
      return;
    }
    addresses_ = std::move(found);
    next_ = 0;
    lastFailure_ = "no address to connect to";
    stage_ = Stage::Connecting;
    tryNext();
  }

  void tryNext() {
    while (next_ < addresses_.size()) {
      const SocketAddress& a = addresses_[next_++];
      const int fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        lastFailure_ = std::strerror(errno);
        continue;
      }
      int rc;
      do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.size);
      while (rc != 0 && errno == EINTR);
      if (rc != 0 && errno != EINPROGRESS) {
        lastFailure_ = std::strerror(errno);
        ::close(fd);
        continue;
      }
      connection_ = std::make_unique<TelnetConnection>(ComPortSession::Role::Client, *this);
      ComPortSession& s = connection_->session();
      // Sent once the other end agrees to the option.
      s.setLine(wishes_.line);
      s.setFlowControl(flowCode(wishes_.line.flow));
      awaiting_.fill(0);
      awaitAnswers();
      if (wishes_.dtr) s.setDtr(*wishes_.dtr);
      if (wishes_.rts) s.setRts(*wishes_.rts);
      connection_->attach(fd, rc != 0);
      if (rc == 0) connected();
      return;
    }
    fail(lastFailure_);
  }

  void stopAnswerWait() {
    if (answerWait_) IoLoop::instance().cancel(answerWait_);
    answerWait_ = 0;
  }

  // Not from inside the connection's own call: it goes once that returned.
  void retire() {
    stopAnswerWait();
    if (!connection_) return;
    connection_->close();
    TelnetConnection* done = connection_.release();
    IoLoop::instance().post([done] { delete done; });
  }

  void fail(const std::string& reason, bool mendable = true) {
    stage_ = Stage::Idle;
    // However the attempt ended (refused at once, reset, dropped later).
    lastEnd_ = reason;
    lastEndAt_ = std::chrono::steady_clock::now();
    if (probing_) {
      report([mendable](NetworkDevice* o) { o->lookedAgain(false, mendable); });
      return;
    }
    const QString why = QString::fromLocal8Bit(reason.c_str());
    report([why, mendable](NetworkDevice* o) { o->dropLost(why, mendable); });
  }

  NetworkDevice* owner_;
  uint64_t session_ = 0;
  std::unique_ptr<TelnetConnection> connection_;
  std::vector<SocketAddress> addresses_;
  size_t next_ = 0;
  std::string lastFailure_ = "no address to connect to";
  NameLookup lookup_;
  Wishes wishes_;
  // Answers not come yet to the line's settings sent, for speed, data
  // bits, parity and stop bits.
  void awaitAnswers() {
    for (int& n : awaiting_) ++n;
  }
  std::array<int, 4> awaiting_{};
  uint64_t lineSerial_ = 0;
  Stage stage_ = Stage::Idle;
  bool probing_ = false;  // an attempt of the watch, nobody's port yet
  uint64_t answerWait_ = 0;  // the timer for the server's answer to the option
  std::string lastEnd_;
  std::chrono::steady_clock::time_point lastEndAt_;
  ByteQueue in_;          // read and left waiting by the sink
  // Written while no connection is up (on its way, or failed a moment
  // ago): sent once one is, so that neither an address tried in vain nor an
  // attempt that failed takes any of it along. The engine stops handing
  // more on while it waits.
  ByteQueue early_;
};

NetworkDevice::NetworkDevice(QObject* parent)
    : DevicePort(parent), reports_(new Handover(this)), link_(std::make_unique<Link>(this)) {
  hangUpEnd_.setSingleShot(true);
  hangUpEnd_.setInterval(kHangUpMs);
  connect(&hangUpEnd_, &QTimer::timeout, this, [this] {
    const bool on = dtr_.value_or(true);
    IoLoop::instance().call([this, on] {
      if (ComPortSession* s = link_->session()) {
        s->setDtr(on);
        link_->flush();
      }
    });
  });
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, &NetworkDevice::tryAgain);
}

NetworkDevice::~NetworkDevice() {
  retry_.stop();
  closeHere();
  IoLoop::instance().call([this] {
    link_->sink_ = nullptr;
    link_.reset();
  });
}

void NetworkDevice::setWorkingFolder(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

void NetworkDevice::setSink(PortSink* sink) {
  IoLoop::instance().call([this, sink] { link_->sink_ = sink; });
}

void NetworkDevice::closeHere() {
  ++session_;
  IoLoop::instance().call([this] { link_->stop(); });
  hangUpEnd_.stop();
  open_ = false;
  linkTarget_.clear();
  where_.clear();
  remoteModemState_ = 0;
  if (modemLines_.known) {
    modemLines_ = ModemLines();
    emit modemLinesChanged(modemLines_);
  }
}

void NetworkDevice::close() {
  retry_.stop();
  closeHere();
}

bool NetworkDevice::open(int number, const LineSettings& line) {
  retry_.stop();
  mendable_ = false;
  const std::string entryPath = folder_ + "COM" + std::to_string(number);
  const QString entry = QFile::decodeName(QByteArray::fromStdString(entryPath));
  const std::optional<std::string> target = remotePortLinkTarget(folder_, number);
  if (!target) {
    closeHere();
    remote_.reset();
    error_ = QStringLiteral("%1: not a link to %2HOST:PORT").arg(entry, QLatin1String(kRemotePortScheme));
    return false;
  }
  askedTarget_ = *target;
  askedPort_ = entry + " -> " + QString::fromLocal8Bit(target->c_str());
  std::string why;
  remote_ = parseRemotePort(*target, &why);
  if (!remote_) {
    closeHere();
    error_ = askedPort_ + ": " + QString::fromLocal8Bit(why.c_str());
    return false;
  }
  asked_ = line;
  sent_ = sendable(line);
  inForce_ = sent_;
  answered(sent_);

  const bool sameTarget = *target == linkTarget_;
  bool alive = false, endedLately = false;
  IoLoop::instance().call([&] {
    alive = sameTarget && link_->alive();
    if (!alive) {
      endedLately = *target == triedTarget_ && link_->endedLately();
      if (endedLately) why = link_->lastEnd();
      return;
    }
    // The connection stays (one the watch made is taken over); the remote
    // port takes the new line.
    link_->adopt();
    link_->sendLine(sent_, ++lineSerial_);
  });
  if (alive) {
    open_ = true;
    openedNumber_ = number;
    where_ = askedPort_;
    error_.clear();
    return true;
  }
  if (endedLately) {
    // The last attempt at this port (the watch's, or an opening's) ended a
    // moment ago: one attempt at a time, whoever asks (an application's
    // setting, the user's edit, the watch seeing the port back), the next
    // when the watch's turn comes.
    closeHere();
    mendable_ = true;
    error_ = askedPort_ + ": " + QString::fromLocal8Bit(why.c_str());
    return false;
  }
  closeHere();
  // Looked up and connected on the I/O thread: the opening goes on at once,
  // and a failure comes as lost().
  startLink(false);
  open_ = true;
  openedNumber_ = number;
  where_ = askedPort_;
  error_.clear();
  return true;
}

void NetworkDevice::startLink(bool probing) {
  Link::Wishes wishes;
  wishes.line = sent_;
  wishes.lineSerial = ++lineSerial_;
  wishes.dtr = dtr_;
  wishes.rts = rts_;
  const uint64_t session = ++session_;
  linkTarget_ = askedTarget_;
  triedTarget_ = askedTarget_;
  IoLoop::instance().call([&] { link_->start(*remote_, session, probing, wishes); });
}

bool NetworkDevice::isOpenAs(int number) const {
  if (!open_) return false;
  const std::optional<std::string> target = remotePortLinkTarget(folder_, number);
  return number == openedNumber_ && target && *target == linkTarget_;
}

LineSettings NetworkDevice::sendable(const LineSettings& line) const {
  LineSettings sent = line;
  if (!isDataSize(line.dataBits)) sent.dataBits = inForce_.dataBits;
  if (line.baud == 0 || line.baud > kMaxBaud) sent.baud = inForce_.baud;
  return sent;
}

bool NetworkDevice::setLine(const LineSettings& line) {
  if (!open_) return false;
  asked_ = line;
  sent_ = sendable(line);
  IoLoop::instance().call([&, serial = ++lineSerial_] { link_->sendLine(sent_, serial); });
  answered(sent_);
  return lineProblem_.isEmpty();
}

// What the remote port has, as it answered (or as sent, until it does).
void NetworkDevice::answered(const LineSettings& remote) {
  LineSettings now = remote;
  now.flow = sent_.flow;
  const QString problem = QString::fromLocal8Bit(
      refusalText(asked_, now, [&](LineField f) -> std::string {
        if (f == LineField::DataBits && !isDataSize(asked_.dataBits)) return "5 to 8 travel over the network";
        if (f == LineField::Baud && sent_.baud != asked_.baud) return "no line runs at it";
        return "the remote port did not take it";
      }).c_str());
  if (now == inForce_ && problem == lineProblem_) return;
  inForce_ = now;
  lineProblem_ = problem;
  emit lineChanged();
}

void NetworkDevice::noteModemState(uint8_t state) {
  remoteModemState_ = state;
  ModemLines lines;
  lines.known = true;
  lines.cts = state & kClearToSend;
  lines.dsr = state & kDataSetReady;
  lines.dcd = state & kCarrierDetect;
  lines.ri = state & kRingIndicator;
  if (lines == modemLines_) return;
  modemLines_ = lines;
  emit modemLinesChanged(lines);
}

void NetworkDevice::readModemLines() {
  IoLoop::instance().call([this] {
    if (ComPortSession* s = link_->session()) {
      s->requestModemState();
      link_->flush();
    }
  });
}

void NetworkDevice::dropLost(const QString& why, bool mendable) {
  closeHere();
  mendable_ = mendable;
  error_ = askedPort_ + ": " + why;
  emit lost();
}

bool NetworkDevice::watchForReturn() {
  if (!mendable_ || !remote_ || open_) {
    retry_.stop();
    return false;
  }
  if (!retry_.isActive()) retry_.start();
  return true;
}

void NetworkDevice::stopWatching() {
  retry_.stop();
  // An attempt of the watch under way is nobody's port.
  if (!open_) closeHere();
}

// One attempt of the watch: a connection made is kept for the next opening.
void NetworkDevice::tryAgain() {
  if (open_ || !remote_) return;
  closeHere();
  startLink(true);
}

void NetworkDevice::lookedAgain(bool connected, bool mendable) {
  if (connected) {
    emit mayBeBack();
    return;
  }
  closeHere();
  if (mendable) retry_.start();
}

bool NetworkDevice::setDtr(bool on) {
  dtr_ = on;
  if (hangUpEnd_.isActive()) return false;
  bool sent = false;
  IoLoop::instance().call([&] {
    if (ComPortSession* s = link_->session()) {
      s->setDtr(on);
      link_->flush();
      sent = true;
    }
  });
  return sent;
}

bool NetworkDevice::setRts(bool on) {
  rts_ = on;
  bool sent = false;
  IoLoop::instance().call([&] {
    if (ComPortSession* s = link_->session()) {
      s->setRts(on);
      link_->flush();
      sent = true;
    }
  });
  return sent;
}

bool NetworkDevice::setBreak(bool on) {
  bool sent = false;
  IoLoop::instance().call([&] {
    if (ComPortSession* s = link_->session()) {
      s->setBreak(on);
      link_->flush();
      sent = true;
    }
  });
  return sent;
}

void NetworkDevice::hangUp() {
  if (!open_) return;
  IoLoop::instance().call([this] {
    if (ComPortSession* s = link_->session()) {
      s->setDtr(false);
      link_->flush();
    }
  });
  hangUpEnd_.start();
}

void NetworkDevice::write(const char* data, size_t size) { link_->write(data, size); }
size_t NetworkDevice::pendingWrite() const { return link_->pendingWrite(); }
size_t NetworkDevice::waiting() const { return link_->waiting(); }
std::string NetworkDevice::takeWaiting() { return link_->takeWaiting(); }
void NetworkDevice::discardWaiting() { link_->discardWaiting(); }

}  // namespace msm::net
