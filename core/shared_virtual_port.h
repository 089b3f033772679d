#pragma once
// The virtual port as applications find it: through its pty link in the
// working folder, and over the network (RFC 2217). One application holds it
// at a time, whichever way it came; the first to come holds it.
//
// A network client that comes while the port is held is refused at once. A
// pty opener that comes while the network holds it cannot be kept from
// opening the link: it is ignored instead (nothing it writes passes, nothing
// reaches it, the engine never hears of it) and it takes the port over if
// it is still there when the network client leaves. A network client that
// left has let go, whatever the device does.
//
// Threads: as for every port (core/ports.h). Who holds the port is one
// state, `holder_`, decided and kept on the I/O thread, where both parts see
// their applications come and go; the main thread keeps the holder it last
// told the engine of (`told_`), for the status tooltip.
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "core/ports.h"

namespace msm {

namespace net {
class NetworkVirtualPort;
}

class SharedVirtualPort : public VirtualPort {
  Q_OBJECT
 public:
  // ptyHeld is asked on the I/O thread: whether an application holds the
  // pty now, as the pty knows it there.
  SharedVirtualPort(std::unique_ptr<VirtualPort> pty, std::function<bool()> ptyHeld,
                    std::unique_ptr<net::NetworkVirtualPort> network, QObject* parent = nullptr);
  ~SharedVirtualPort() override;

  VirtualPort& pty() { return *pty_; }
  net::NetworkVirtualPort& network() { return *network_; }

  void setWorkingFolder(const std::string& folder) override;
  void setSink(PortSink* sink) override;

  // The pty link must be made; the network may fail to listen (its port
  // taken), which the tooltip then tells.
  bool open(const std::string& name) override;
  void close() override;
  bool isOpen() const override;
  bool isOpenAs(const std::string& name) const override;
  bool purge() override;
  void setDsr(bool on) override;
  void setCts(bool on) override;
  void setLineInForce(const LineSettings& line) override;

  // The link, then the network addresses (or why there are none).
  QString where() const override;
  QString errorString() const override { return error_; }
  // "Held by an application on the pty", "Held by a network client at
  // 127.0.0.1:40322"; empty while the port is free.
  QString holder() const override;

  void write(const char* data, size_t size) override;
  size_t pendingWrite() const override;
  size_t waiting() const override;
  std::string takeWaiting() override;

 private:
  struct Holder {
    enum class Kind : uint8_t { Free, Pty, Network };
    Kind kind = Kind::Free;
    QString address;  // of a network client
  };
  class PtyGate;
  void onPtyOpened(bool opened);
  void onNetworkOpened(bool opened);
  // Loop thread: whether a network client from address may hold the port.
  bool admit(const std::string& address);
  void networkLetGo();

  std::unique_ptr<VirtualPort> pty_;
  std::function<bool()> ptyHeld_;
  std::unique_ptr<net::NetworkVirtualPort> network_;
  std::unique_ptr<PtyGate> ptyGate_;

  // The I/O thread's own: the sink and who holds the port.
  PortSink* sink_ = nullptr;
  Holder::Kind holder_ = Holder::Kind::Free;
  bool ptyWaiting_ = false;  // a pty opener, ignored while the network holds the port

  // The main thread's own.
  Holder told_;  // who the engine was told holds the port
  QString networkProblem_;
  QString error_;
};

// The virtual port the program offers: a pty and, where --listen says
// (empty: loopback, on the port the name gives), the network.
std::unique_ptr<VirtualPort> makeVirtualPort(const std::string& listen = std::string());

}  // namespace msm
