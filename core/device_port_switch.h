#pragma once
// The device port the engine holds: at each opening, port n is a serial
// line or a device over the network, as the working folder's entry COM<n>
// says (a link whose target starts with rfc2217:// names a network port).
// The wishes for the control lines reach both, so the one opened next
// applies them too. A break is a moment of the open line, not a wish: only
// the open port gets it.
#include <QString>
#include <memory>
#include <string>

#include "core/ports.h"

namespace msm {

class DevicePortSwitch : public DevicePort {
  Q_OBJECT
 public:
  DevicePortSwitch(std::unique_ptr<DevicePort> serial, std::unique_ptr<DevicePort> network,
                   QObject* parent = nullptr);
  ~DevicePortSwitch() override;

  // The port the last opening chose.
  DevicePort& current() { return *current_; }

  void setWorkingFolder(const std::string& folder) override;
  void setSink(PortSink* sink) override;

  bool open(int number, const LineSettings& line) override;
  bool isOpenAs(int number) const override;
  bool setLine(const LineSettings& line) override { return current_->setLine(line); }
  LineSettings lineInForce() const override { return current_->lineInForce(); }
  QString lineProblem() const override { return current_->lineProblem(); }
  void close() override;
  bool isOpen() const override { return current_->isOpen(); }
  bool setDtr(bool on) override;
  bool setRts(bool on) override;
  bool setBreak(bool on) override { return current_->setBreak(on); }
  void hangUp() override { current_->hangUp(); }
  ModemLines modemLines() const override { return current_->modemLines(); }
  void readModemLines() override { current_->readModemLines(); }

  QString where() const override { return current_->where(); }
  QString errorString() const override { return current_->errorString(); }
  // The port last asked for watches for its return.
  bool watchForReturn() override { return current_->watchForReturn(); }
  void stopWatching() override;

  void write(const char* data, size_t size) override { serving_->write(data, size); }
  size_t pendingWrite() const override { return serving_->pendingWrite(); }
  size_t waiting() const override { return serving_->waiting(); }
  std::string takeWaiting() override { return serving_->takeWaiting(); }
  void discardWaiting() override { serving_->discardWaiting(); }

 private:
  std::unique_ptr<DevicePort> serial_;
  std::unique_ptr<DevicePort> network_;
  std::string folder_ = "./";
  DevicePort* chosenFor(int number) const;

  DevicePort* current_;  // the main thread's
  DevicePort* serving_;  // the same, as the I/O thread sees it
};

// The device port the program uses: serial lines and network devices.
std::unique_ptr<DevicePort> makeDevicePort();

}  // namespace msm
