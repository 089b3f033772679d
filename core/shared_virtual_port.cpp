/*
 * Joins a pty port and a network port into one virtual port that one application holds at a time.
 * The holder lives in holder_ on the I/O thread. The network part asks admit() and reports
 * networkLetGo() there, and PtyGate screens what the pty delivers. onPtyOpened and onNetworkOpened
 * read holder_ through IoLoop::call and tell the engine only what changes in told_. Writes follow
 * holder_, while counts and taken bytes join both parts.
 */
#include "core/shared_virtual_port.h"

#include "core/io_loop.h"
#include "core/net/network_virtual_port.h"
#include "core/vsport.h"

namespace msm {

// Between the pty and the engine's sink, on the I/O thread: what an ignored
// pty opener writes goes nowhere, and an opener that writes first holds the
// port before the engine has even heard it opened.
class SharedVirtualPort::PtyGate : public PortSink {
 public:
  explicit PtyGate(SharedVirtualPort* port) : port_(port) {}
  // A pty opener's bytes while the network holds the port are accepted and dropped, so the pty is
  // not held back. Any other byte makes the pty the holder, even before onPtyOpened has run.
  bool offered(const char* data, size_t size) override {
    if (port_->holder_ == Holder::Kind::Network) return true;
    port_->holder_ = Holder::Kind::Pty;
    return !port_->sink_ || port_->sink_->offered(data, size);
  }
  // True while the network holds the port, so the ignored opener's bytes keep being read and
  // thrown away.
  bool mayRead() const override {
    if (port_->holder_ == Holder::Kind::Network) return true;
    return !port_->sink_ || port_->sink_->mayRead();
  }

 private:
  SharedVirtualPort* port_;
};

SharedVirtualPort::SharedVirtualPort(std::unique_ptr<VirtualPort> pty, std::function<bool()> ptyHeld,
                                     std::unique_ptr<net::NetworkVirtualPort> network, QObject* parent)
    : VirtualPort(parent),
      pty_(std::move(pty)),
      ptyHeld_(std::move(ptyHeld)),
      network_(std::move(network)),
      ptyGate_(std::make_unique<PtyGate>(this)) {
  // Both callbacks capture this; the destructor clears them.
  network_->setAdmission([this](const std::string& address) { return admit(address); },
                         [this] { networkLetGo(); });
  connect(pty_.get(), &VirtualPort::openedChanged, this, &SharedVirtualPort::onPtyOpened);
  connect(network_.get(), &VirtualPort::openedChanged, this, &SharedVirtualPort::onNetworkOpened);
  // An ignored pty opener's settings go nowhere.
  connect(pty_.get(), &VirtualPort::lineSet, this, [this](const LineChange& line) {
    if (told_.kind == Holder::Kind::Pty) emit lineSet(line);
  });
  connect(pty_.get(), &VirtualPort::controlSet, this, [this](const LineControl& control) {
    if (told_.kind == Holder::Kind::Pty) emit controlSet(control);
  });
  // Only the connection that holds the port reports.
  connect(network_.get(), &VirtualPort::lineSet, this, &VirtualPort::lineSet);
  connect(network_.get(), &VirtualPort::controlSet, this, &VirtualPort::controlSet);
}

// Detaches everything that captures this before the members go.
SharedVirtualPort::~SharedVirtualPort() {
  pty_->setSink(nullptr);
  network_->setSink(nullptr);
  network_->setAdmission(nullptr, nullptr);
}

void SharedVirtualPort::setWorkingFolder(const std::string& folder) {
  pty_->setWorkingFolder(folder);
  network_->setWorkingFolder(folder);
}

void SharedVirtualPort::setSink(PortSink* sink) {
  // sink_ is written on the I/O thread, where PtyGate reads it. The pty gets the gate and the
  // network gets the sink directly.
  IoLoop::instance().call([this, sink] { sink_ = sink; });
  pty_->setSink(sink ? ptyGate_.get() : nullptr);
  network_->setSink(sink);
}

bool SharedVirtualPort::open(const std::string& name) {
  close();
  if (!pty_->open(name)) {
    error_ = pty_->errorString();
    return false;
  }
  // Only the pty must open; the network's failure is kept for where() and the port still opens.
  networkProblem_ = network_->open(name) ? QString() : network_->errorString();
  error_.clear();
  return true;
}

void SharedVirtualPort::close() {
  network_->close();
  pty_->close();
  // Runs after both parts are closed, so no opener of theirs can set the holder again.
  IoLoop::instance().call([this] {
    holder_ = Holder::Kind::Free;
    ptyWaiting_ = false;
  });
  told_ = Holder();
  networkProblem_.clear();
}

bool SharedVirtualPort::isOpen() const { return pty_->isOpen(); }

bool SharedVirtualPort::isOpenAs(const std::string& name) const { return pty_->isOpenAs(name); }

bool SharedVirtualPort::purge() {
  // Both parts are purged even when the first fails.
  const bool ptyPurged = pty_->purge();
  const bool networkPurged = network_->purge();
  return ptyPurged && networkPurged;
}

void SharedVirtualPort::setDsr(bool on) {
  pty_->setDsr(on);
  network_->setDsr(on);
}

void SharedVirtualPort::setCts(bool on) {
  pty_->setCts(on);
  network_->setCts(on);
}

void SharedVirtualPort::setLineInForce(const LineSettings& line) {
  pty_->setLineInForce(line);
  network_->setLineInForce(line);
}

QString SharedVirtualPort::where() const {
  if (!pty_->isOpen()) return QString();
  // For example, the link line, a line break, then the network's addresses; without a listener,
  // "Not on the network: " and why.
  if (network_->isOpen()) return pty_->where() + "\n" + network_->where();
  if (!networkProblem_.isEmpty()) return pty_->where() + "\nNot on the network: " + networkProblem_;
  return pty_->where();
}

QString SharedVirtualPort::holder() const {
  switch (told_.kind) {
    case Holder::Kind::Pty:
      return QStringLiteral("Held by an application on the pty");
    case Holder::Kind::Network:
      return QStringLiteral("Held by a network client at %1").arg(told_.address);
    default:
      return QString();
  }
}

bool SharedVirtualPort::admit(const std::string&) {
  // An opening of the pty the main thread has not heard of yet counts.
  if (holder_ != Holder::Kind::Free || (ptyHeld_ && ptyHeld_())) return false;
  holder_ = Holder::Kind::Network;
  return true;
}

void SharedVirtualPort::networkLetGo() {
  // For example, the network holds the port and a pty opener waits. When the client leaves and the
  // opener is still there, holder_ becomes Pty. onNetworkOpened(false) then sees that as
  // handedOver.
  if (holder_ == Holder::Kind::Network) holder_ = Holder::Kind::Free;
  // The pty opener that waited, if it is still there, has the port now.
  if (ptyWaiting_ && ptyHeld_ && ptyHeld_()) holder_ = Holder::Kind::Pty;
  ptyWaiting_ = false;
}

void SharedVirtualPort::onPtyOpened(bool opened) {
  bool holds = false;
  IoLoop::instance().call([&] {
    if (!opened) {
      ptyWaiting_ = false;
      if (holder_ == Holder::Kind::Pty) holder_ = Holder::Kind::Free;
      return;
    }
    // The engine is not told of this opener; networkLetGo may hand it the port later.
    if (holder_ == Holder::Kind::Network) {
      ptyWaiting_ = true;
      return;
    }
    holder_ = Holder::Kind::Pty;
    holds = true;
  });
  // Compared with told_ so the engine never hears the same opening or closing twice.
  if (opened && holds && told_.kind != Holder::Kind::Pty) {
    told_ = {Holder::Kind::Pty, QString()};
    emit openedChanged(true);
  } else if (!opened && told_.kind == Holder::Kind::Pty) {
    told_ = Holder();
    emit openedChanged(false);
  }
}

void SharedVirtualPort::onNetworkOpened(bool opened) {
  if (opened) {
    told_ = {Holder::Kind::Network, network_->client()};
    emit openedChanged(true);
    return;
  }
  bool handedOver = false;
  // Read on the I/O thread, where networkLetGo may already have given the port to the waiting pty
  // opener.
  IoLoop::instance().call([&] { handedOver = holder_ == Holder::Kind::Pty; });
  if (told_.kind == Holder::Kind::Network) {
    told_ = Holder();
    emit openedChanged(false);
  }
  // The engine hears the network let go first, then the pty take over.
  if (handedOver && told_.kind != Holder::Kind::Pty) {
    told_ = {Holder::Kind::Pty, QString()};
    emit openedChanged(true);
  }
}

void SharedVirtualPort::write(const char* data, size_t size) {
  // A free port's bytes go to the pty as well.
  if (holder_ == Holder::Kind::Network)
    network_->write(data, size);
  else
    pty_->write(data, size);
}

size_t SharedVirtualPort::pendingWrite() const { return pty_->pendingWrite() + network_->pendingWrite(); }

size_t SharedVirtualPort::waiting() const { return pty_->waiting() + network_->waiting(); }

std::string SharedVirtualPort::takeWaiting() {
  std::string all = pty_->takeWaiting();
  all += network_->takeWaiting();
  return all;
}

std::unique_ptr<VirtualPort> makeVirtualPort(const std::string& listen) {
  auto pty = std::make_unique<VSPort>();
  // The raw pointer stays valid for as long as the SharedVirtualPort owns the pty; the lambda is
  // asked on the I/O thread.
  VSPort* held = pty.get();
  auto network = std::make_unique<net::NetworkVirtualPort>();
  network->setListenAddress(listen);
  return std::make_unique<SharedVirtualPort>(
      std::move(pty), [held] { return held->applicationHoldsPort(); }, std::move(network));
}

}  // namespace msm
