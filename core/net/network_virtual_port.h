#pragma once
// The virtual port offered over the network: a telnet server speaking the
// COM-PORT-OPTION (RFC 2217), so that an application that opens
// rfc2217://HOST:PORT sets its whole line (speed, data bits, parity, stop
// bits), its control lines and break, its flow control and purges, and sees
// the DSR and CTS it is given as modem-state notifications.
//
// It listens, for a virtual port named COM<n>, on TCP port 22170 + n, on
// loopback unless told another address; one connection at a time holds the
// port, and one that comes while it is held is refused at once.
//
// Threads: the main thread owns the texts below and answers from them; the
// listening sockets, the connection and everything that goes with them
// belong to the I/O thread (core/io_loop.h). Reports reach the main thread
// through a msm::Handover, in the order the I/O thread saw what they report.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/net/net_addresses.h"
#include "core/ports.h"

namespace msm {
class Handover;
}

namespace msm::net {

class NetworkVirtualPort : public VirtualPort {
  Q_OBJECT
 public:
  explicit NetworkVirtualPort(QObject* parent = nullptr);
  ~NetworkVirtualPort() override;

  // Where to listen from the next opening on, as --listen gives it:
  // "ADDRESS[:PORT]" (net_addresses.h); empty: loopback, on the port the
  // name gives. A text that is no address makes the openings fail, saying
  // why.
  void setListenAddress(const std::string& text);
  // Loop thread: mayHold is asked as an application connects from address
  // ("127.0.0.1:40322"), and false refuses it; letGo is told when the one
  // admitted has gone. Set before the port opens.
  void setAdmission(std::function<bool(const std::string& address)> mayHold, std::function<void()> letGo);
  // The TCP port listened on, 0 while closed.
  uint16_t listeningPort() const { return listeningPort_; }
  // Where the application that holds the port connected from; empty while
  // none does.
  const QString& client() const { return client_; }

  void setWorkingFolder(const std::string&) override {}
  void setSink(PortSink* sink) override;

  bool open(const std::string& name) override;
  // Reports nothing: the caller asked for it.
  void close() override;
  bool isOpen() const override { return listeningPort_ != 0; }
  bool isOpenAs(const std::string& name) const override { return isOpen() && name_ == name; }
  bool purge() override;
  void setDsr(bool on) override;
  void setCts(bool on) override;
  void setLineInForce(const LineSettings& line) override;

  QString where() const override { return where_; }
  QString errorString() const override { return error_; }

  void write(const char* data, size_t size) override;
  size_t pendingWrite() const override;
  size_t waiting() const override;
  std::string takeWaiting() override;

 private:
  class Server;
  Handover* reports_;
  std::unique_ptr<Server> server_;

  // The main thread's own.
  ListenAddress listen_;
  QString listenProblem_;
  std::string name_;
  uint16_t listeningPort_ = 0;
  QString client_;
  QString where_;
  QString error_;
  uint64_t session_ = 0;  // the open port's; reports of an older one are dropped
};

}  // namespace msm::net
