#pragma once
// The virtual port as applications find it: through its pty link in the
// working folder, and over the network (RFC 2217). One application holds it
// at a time, whichever way it came; the first to come holds it.
//
// A network client that comes while the port is held is refused at once. A
// pty opener that comes while the network holds it cannot be kept from
// opening the link: it is ignored instead (nothing it writes passes, nothing
// reaches it, the engine never hears of it) and it takes the port over if
// it is still there when the network client leaves.
//
// Threads: as for every port (core/ports.h). Who holds the port is decided
// on the I/O thread, where both parts see their applications come.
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
  void setOfferedLine(const LineSettings& line) override;

  // The link, then the network addresses (or why there are none).
  QString where() const override;
  QString errorString() const override { return error_; }

  void write(const char* data, size_t size) override;
  size_t pendingWrite() const override;
  size_t waiting() const override;
  std::string takeWaiting() override;

 private:
  enum class Holder { None, Pty, Network };
  class PtyGate;
  void onPtyOpened(bool opened);
  void onNetworkOpened(bool opened);

  std::unique_ptr<VirtualPort> pty_;
  std::function<bool()> ptyHeld_;
  std::unique_ptr<net::NetworkVirtualPort> network_;
  std::unique_ptr<PtyGate> ptyGate_;

  // The I/O thread's own: the sink, and the pty holding the port.
  PortSink* sink_ = nullptr;
  bool ptyClaimed_ = false;

  // The main thread's own.
  Holder told_ = Holder::None;  // who the engine was told holds the port
  bool ptyRefused_ = false;     // a pty opener is ignored while the network holds it
  QString networkProblem_;
  QString error_;
};

// The virtual port the program offers: a pty and, where --listen says
// (empty: loopback, on the port the name gives), the network.
std::unique_ptr<VirtualPort> makeVirtualPort(const std::string& listen = std::string());

}  // namespace msm
