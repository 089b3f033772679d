#pragma once
// The device port (COMM) on a serial line: port n is the working folder's
// entry COM<n> when there is one (a link to /dev/ttyUSB0, to a pty, ...),
// otherwise /dev/ttyS<n-1>. Once a number has been opened through its entry,
// it means that entry for the rest of the run, there or not: a device that
// goes away is waited for, never replaced by the machine's own port.
//
// The line is opened once and kept: a new line is given to the open
// descriptor (termios2, any speed), so DTR and RTS keep their level and
// nothing the device sends is lost. What the line does not take is told
// (lineProblem()) and the line keeps what it had.
//
// Threads: the descriptor and everything done with it (termios, modem
// lines, exclusive access, reading, writing, the hang-up's timer) belong to
// the I/O thread, in `Io`; every system call is made there, checked, and its
// failure told with the system's reason. The main thread owns the texts and
// numbers below and reaches `Io` only through IoLoop::call.
#include <sys/types.h>

#include <QString>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/handover.h"
#include "core/path_watch.h"
#include "core/ports.h"

namespace msm {

class SerialDevicePort : public DevicePort {
  Q_OBJECT
 public:
  explicit SerialDevicePort(QObject* parent = nullptr);
  ~SerialDevicePort() override;

  void setWorkingFolder(const std::string& folder) override;
  std::string pathFor(int n) const;
  void setSink(PortSink* sink) override;

  bool open(int number, const LineSettings& line) override;
  bool isOpenAs(int number) const override;
  bool setLine(const LineSettings& line) override;
  LineSettings lineInForce() const override { return inForce_; }
  QString lineProblem() const override { return lineProblem_; }
  void close() override;
  bool isOpen() const override { return open_; }
  // Kept and applied at every opening and through every change of the
  // line. False when the line cannot be set now (closed port, a pty
  // without modem lines).
  bool setDtr(bool on) override;
  bool setRts(bool on) override;
  void hangUp() override;
  // False where the line has no break.
  bool setBreak(bool on) override;
  ModemLines modemLines() const override { return modemLines_; }
  void readModemLines() override;

  QString where() const override { return openedPath_; }
  QString errorString() const override { return error_; }

  void write(const char* data, size_t size) override;
  size_t pendingWrite() const override;
  size_t waiting() const override;
  std::string takeWaiting() override;
  void discardWaiting() override;

  // Watches the port's entry in the folder and what it links to, or
  // /dev/ttyS<n-1> for a number without one.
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
  void noteModemLines(const ModemLines& lines);
  void followModemLines();

  Handover* handover_;  // the I/O thread's news
  std::unique_ptr<Io> io_;
  // The main thread's own.
  std::string folder_ = "./";
  std::set<int> throughEntry_;  // numbers opened through their entry this run
  bool open_ = false;
  int openedNumber_ = 0;
  dev_t openedDevice_ = 0;  // the node opened, to know it again
  ino_t openedNode_ = 0;
  dev_t openedRdev_ = 0;
  int askedNumber_ = 0;
  std::optional<bool> dtr_, rts_;
  LineSettings inForce_;
  QString lineProblem_;
  ModemLines modemLines_;
  QString error_;
  QString openedPath_;
  Mend mend_ = Mend::Never;
  PathWatch returnWatch_;
};

}  // namespace msm
