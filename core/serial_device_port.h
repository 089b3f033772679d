#pragma once
// The device port (COMM): a real serial line, opened by number.
//
// Threads: the main thread owns the QSerialPort (settings, control lines and
// the exclusive lock) and the texts below; the bytes go through a descriptor
// of our own that, once open, belongs to the I/O thread with everything in
// `Io` (see core/io_loop.h).
#include <QSerialPort>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "core/path_watch.h"
#include "core/handover.h"
#include "core/ports.h"

class SerialDevicePort : public msm::DevicePort {
  Q_OBJECT
 public:
  explicit SerialDevicePort(QObject* parent = nullptr);
  ~SerialDevicePort() override;

  // Port n is the folder's entry COM<n> when there is one (a link to
  // /dev/ttyUSB0, to a pty, ...), otherwise /dev/ttyS<n-1>.
  void setWorkingFolder(const std::string& folder) override;
  std::string pathFor(int n) const;
  void setSink(msm::PortSink* sink) override;

  bool open(int number, const msm::LineSettings& line) override;
  void close() override;
  bool isOpen() const override { return open_; }
  // The user's wish is kept and applied again at every opening, since the
  // system raises both lines whenever a port is opened. False when the line
  // cannot be set now (closed port, a pty without modem lines).
  bool setDtr(bool on) override;
  bool setRts(bool on) override;
  void hangUp() override;
  // False on a line that has no break (a pty).
  bool setBreak(bool on) override;

  QString where() const override { return openedPath_; }
  QString errorString() const override { return error_; }

  void write(const char* data, size_t size) override;
  size_t pendingWrite() const override;
  size_t waiting() const override;
  std::string takeWaiting() override;
  void discardWaiting() override;

  // Watches the port's entry in the folder, what it links to and
  // /dev/ttyS<n-1>, since any of them may be what the number opens next.
  bool watchForReturn() override;
  void stopWatching() override;

  // How long DTR stays down for a hang-up.
  static constexpr int kHangUpMs = 500;

 private:
  struct Io;
  void dropLostDevice(const QString& why);
  // stillTaking: bytes handed over afterwards wait for the next opening.
  void closeHere(bool stillTaking = false);
  // How the last failure of the port asked for may mend by itself.
  enum class Mend { Never, OnChange, AlsoSlowly };
  bool failed(Mend mend, const QString& why);

  msm::Handover* handover_;  // the I/O thread's news of a lost device
  QSerialPort serial_;
  std::unique_ptr<Io> io_;
  std::string folder_ = "./";
  bool open_ = false;
  std::optional<bool> dtr_;
  std::optional<bool> rts_;
  QTimer hangUpEnd_;
  QString error_;
  QString openedPath_;
  int askedNumber_ = 0;
  Mend mend_ = Mend::Never;
  msm::PathWatch returnWatch_;
};
