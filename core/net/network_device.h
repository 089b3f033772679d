#pragma once
// A device on another machine, reached over the network: port n is the
// working folder's entry COM<n> when it is a symbolic link whose target is
// "rfc2217://HOST:PORT" (ln -s rfc2217://lab-pc:7000 COM3). It speaks the
// client side of the COM-PORT-OPTION (RFC 2217): it gives the remote port
// the line (speed, data bits, parity, stop bits, flow control), drives its
// DTR, RTS and break as asked, and follows its modem state.
//
// An opening never waits for the network: the host's name is looked up
// and the connection made on the I/O thread, while what the application
// sends waits for it. A connection that cannot be made, or drops, is
// lost() with the reason; watching for its return is trying to connect
// again now and then.
//
// A new line goes to the open connection; the remote port's answers say
// what it took (lineChanged() when that is not what was asked). Reopening
// with the connection up keeps it too, as a serial line keeps its wires:
// nothing in flight is lost.
//
// Threads: the main thread owns the texts and wishes below; the socket and
// everything that goes with it belong to the I/O thread (core/io_loop.h),
// which reports through a msm::Handover.
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/net/net_addresses.h"
#include "core/ports.h"

namespace msm {
class Handover;
}

namespace msm::net {

class NetworkDevice : public DevicePort {
  Q_OBJECT
 public:
  explicit NetworkDevice(QObject* parent = nullptr);
  ~NetworkDevice() override;

  void setWorkingFolder(const std::string& folder) override;
  void setSink(PortSink* sink) override;

  bool open(int number, const LineSettings& line) override;
  bool isOpenAs(int number) const override;
  bool setLine(const LineSettings& line) override;
  LineSettings lineInForce() const override { return inForce_; }
  QString lineProblem() const override { return lineProblem_; }
  void close() override;
  bool isOpen() const override { return open_; }
  // Each wish but the break is kept and applied to every new connection;
  // false while there is no connection to apply it to.
  bool setDtr(bool on) override;
  bool setRts(bool on) override;
  bool setBreak(bool on) override;
  void hangUp() override;
  ModemLines modemLines() const override { return modemLines_; }
  // Asks the remote port; its notification brings them.
  void readModemLines() override;

  QString where() const override { return where_; }
  QString errorString() const override { return error_; }

  // After a connection failed or dropped: tries again every kRetryMs, and
  // tells mayBeBack() once one is made (the next opening takes it over).
  // False for what only the user can mend: the link's text, the settings,
  // a server that does not speak the protocol.
  bool watchForReturn() override;
  void stopWatching() override;

  // The remote port's modem lines as it last told them (kDataSetReady, ...
  // with their change bits).
  uint8_t remoteModemState() const { return remoteModemState_; }

  void write(const char* data, size_t size) override;
  size_t pendingWrite() const override;
  size_t waiting() const override;
  std::string takeWaiting() override;
  void discardWaiting() override;

  static constexpr int kHangUpMs = 500;
  static constexpr int kRetryMs = 2000;
  // A remote end that has not answered the serial-port option this long
  // after the connection is taken for one that does not speak it.
  static constexpr int kAnswerWaitMs = 5000;

 private:
  class Link;
  // Has the I/O thread look the remote port up and connect to it.
  void startLink(bool probing);
  void dropLost(const QString& why, bool mendable);
  void closeHere();
  void tryAgain();
  void lookedAgain(bool connected, bool mendable);
  // What of line the protocol carries; the rest keeps what is in force.
  LineSettings sendable(const LineSettings& line) const;
  void answered(const LineSettings& remote);
  void noteModemState(uint8_t state);

  Handover* reports_;
  std::unique_ptr<Link> link_;
  // The main thread's own.
  std::string folder_ = "./";
  std::string linkTarget_;            // the link text the connection (or attempt) is for
  std::string triedTarget_;           // the link text of the last attempt, kept after it ends
  std::optional<RemotePort> remote_;  // the one last asked for, and its link text
  std::string askedTarget_;
  bool open_ = false;
  int openedNumber_ = 0;
  bool mendable_ = false;  // the last failure may mend by itself
  std::optional<bool> dtr_, rts_;
  LineSettings asked_;     // the line last given
  LineSettings sent_;      // what of it went to the remote port
  LineSettings inForce_;   // as the remote port answered, or as sent
  QString lineProblem_;
  uint64_t lineSerial_ = 0;  // of the line last sent; its answers count
  uint8_t remoteModemState_ = 0;
  ModemLines modemLines_;
  QTimer hangUpEnd_;
  QTimer retry_;
  QString where_;
  QString askedPort_;  // "COM3 -> rfc2217://..." of the port last asked for
  QString error_;
  uint64_t session_ = 0;  // the connection's; reports of an older one are dropped
};

}  // namespace msm::net
