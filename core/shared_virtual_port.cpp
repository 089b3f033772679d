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
  bool offered(const char* data, size_t size) override {
    if (port_->network_->holdsConnection()) return true;
    port_->ptyClaimed_ = true;
    return !port_->sink_ || port_->sink_->offered(data, size);
  }
  bool mayRead() const override {
    if (port_->network_->holdsConnection()) return true;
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
  network_->setAdmission([this] { return !ptyClaimed_ && !(ptyHeld_ && ptyHeld_()); });
  connect(pty_.get(), &VirtualPort::openedChanged, this, &SharedVirtualPort::onPtyOpened);
  connect(network_.get(), &VirtualPort::openedChanged, this, &SharedVirtualPort::onNetworkOpened);
  connect(pty_.get(), &VirtualPort::lineSet, this, [this](const LineChange& line) {
    if (!ptyRefused_ && told_ != Holder::Network) emit lineSet(line);
  });
  connect(pty_.get(), &VirtualPort::controlSet, this, [this](const LineControl& control) {
    if (!ptyRefused_ && told_ != Holder::Network) emit controlSet(control);
  });
  // Only the connection that holds the port reports.
  connect(network_.get(), &VirtualPort::lineSet, this, &VirtualPort::lineSet);
  connect(network_.get(), &VirtualPort::controlSet, this, &VirtualPort::controlSet);
}

SharedVirtualPort::~SharedVirtualPort() {
  pty_->setSink(nullptr);
  network_->setSink(nullptr);
  network_->setAdmission(nullptr);
}

void SharedVirtualPort::setWorkingFolder(const std::string& folder) {
  pty_->setWorkingFolder(folder);
  network_->setWorkingFolder(folder);
}

void SharedVirtualPort::setSink(PortSink* sink) {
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
  networkProblem_ = network_->open(name) ? QString() : network_->errorString();
  error_.clear();
  return true;
}

void SharedVirtualPort::close() {
  network_->close();
  pty_->close();
  IoLoop::instance().call([this] { ptyClaimed_ = false; });
  told_ = Holder::None;
  ptyRefused_ = false;
  networkProblem_.clear();
}

bool SharedVirtualPort::isOpen() const { return pty_->isOpen(); }

bool SharedVirtualPort::isOpenAs(const std::string& name) const { return pty_->isOpenAs(name); }

bool SharedVirtualPort::purge() {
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

void SharedVirtualPort::setOfferedLine(const LineSettings& line) {
  pty_->setOfferedLine(line);
  network_->setOfferedLine(line);
}

QString SharedVirtualPort::where() const {
  if (!pty_->isOpen()) return QString();
  if (network_->isOpen()) return pty_->where() + "\n" + network_->where();
  if (!networkProblem_.isEmpty()) return pty_->where() + "\nNot on the network: " + networkProblem_;
  return pty_->where();
}

void SharedVirtualPort::onPtyOpened(bool opened) {
  if (opened) {
    bool networkHolds = false;
    IoLoop::instance().call([&] {
      networkHolds = network_->holdsConnection();
      if (!networkHolds) ptyClaimed_ = true;
    });
    if (networkHolds) {
      ptyRefused_ = true;
      return;
    }
    told_ = Holder::Pty;
    emit openedChanged(true);
    return;
  }
  IoLoop::instance().call([this] { ptyClaimed_ = false; });
  if (ptyRefused_) {
    // The engine never heard of this one.
    ptyRefused_ = false;
    return;
  }
  if (told_ == Holder::Pty) {
    told_ = Holder::None;
    emit openedChanged(false);
  }
}

void SharedVirtualPort::onNetworkOpened(bool opened) {
  if (opened) {
    told_ = Holder::Network;
    emit openedChanged(true);
    return;
  }
  told_ = Holder::None;
  emit openedChanged(false);
  if (!ptyRefused_) return;
  // The pty opener that waited is still there: the port is its now.
  bool handedOver = false;
  IoLoop::instance().call([&] {
    if (!network_->holdsConnection() && ptyHeld_ && ptyHeld_()) handedOver = ptyClaimed_ = true;
  });
  if (!handedOver) return;
  ptyRefused_ = false;
  told_ = Holder::Pty;
  emit openedChanged(true);
}

void SharedVirtualPort::write(const char* data, size_t size) {
  if (network_->holdsConnection())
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
  VSPort* held = pty.get();
  auto network = std::make_unique<net::NetworkVirtualPort>();
  network->setListenAddress(listen);
  return std::make_unique<SharedVirtualPort>(
      std::move(pty), [held] { return held->applicationHoldsPort(); }, std::move(network));
}

}  // namespace msm
