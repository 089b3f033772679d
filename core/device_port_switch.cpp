/*
 * Routes every device-port call to either the serial or the network port, chosen at each opening
 * by the working folder's entry for that number. The main thread acts on current_, while write and
 * queue calls use serving_, which is only changed on the I/O thread through the loop. Signals are
 * passed on only from the current port.
 */
#include "core/device_port_switch.h"

#include "core/serial_device_port.h"
#include "core/io_loop.h"
#include "core/net/net_addresses.h"
#include "core/net/network_device.h"

namespace msm {

DevicePortSwitch::DevicePortSwitch(std::unique_ptr<DevicePort> serial, std::unique_ptr<DevicePort> network,
                                   QObject* parent)
    : DevicePort(parent),
      serial_(std::move(serial)),
      network_(std::move(network)),
      current_(serial_.get()),
      serving_(serial_.get()) {
  for (DevicePort* port : {serial_.get(), network_.get()}) {
    // port is captured so that a signal from the port not in use is dropped.
    connect(port, &DevicePort::lost, this, [this, port] {
      if (port == current_) emit lost();
    });
    connect(port, &DevicePort::mayBeBack, this, [this, port] {
      if (port == current_) emit mayBeBack();
    });
    connect(port, &DevicePort::modemLinesChanged, this, [this, port](const ModemLines& lines) {
      if (port == current_) emit modemLinesChanged(lines);
    });
    connect(port, &DevicePort::lineChanged, this, [this, port] {
      if (port == current_) emit lineChanged();
    });
  }
}

DevicePortSwitch::~DevicePortSwitch() = default;

void DevicePortSwitch::setWorkingFolder(const std::string& folder) {
  folder_ = folder;
  // An empty folder stays empty, and any other gets a trailing '/'.
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  serial_->setWorkingFolder(folder_);
  network_->setWorkingFolder(folder_);
}

void DevicePortSwitch::setSink(PortSink* sink) {
  serial_->setSink(sink);
  network_->setSink(sink);
}

DevicePort* DevicePortSwitch::chosenFor(int number) const {
  // A network port only when the entry for that number is a remote link target; otherwise the
  // serial port.
  return net::remotePortLinkTarget(folder_, number) ? network_.get() : serial_.get();
}

bool DevicePortSwitch::isOpenAs(int number) const {
  // False when the folder entry now names the other kind of port, so the caller opens again.
  return chosenFor(number) == current_ && current_->isOpenAs(number);
}

bool DevicePortSwitch::open(int number, const LineSettings& line) {
  DevicePort* chosen = chosenFor(number);
  if (chosen != current_) {
    // Only the port asked for now is watched.
    current_->close();
    // Set synchronously on the I/O thread, after the old port closed, so its traffic never reaches
    // a half-switched port.
    current_ = chosen;
    IoLoop::instance().call([this, chosen] { serving_ = chosen; });
  }
  return chosen->open(number, line);
}

void DevicePortSwitch::close() { current_->close(); }

void DevicePortSwitch::stopWatching() {
  serial_->stopWatching();
  network_->stopWatching();
}

bool DevicePortSwitch::setDtr(bool on) {
  (current_ == serial_.get() ? network_ : serial_)->setDtr(on);
  return current_->setDtr(on);
}

bool DevicePortSwitch::setRts(bool on) {
  (current_ == serial_.get() ? network_ : serial_)->setRts(on);
  return current_->setRts(on);
}

std::unique_ptr<DevicePort> makeDevicePort() {
  return std::make_unique<DevicePortSwitch>(std::make_unique<SerialDevicePort>(), std::make_unique<net::NetworkDevice>());
}

}  // namespace msm
