#pragma once
// One end of a serial line over the network on a TCP socket, served by the
// I/O thread: everything here, socket included, belongs to that thread.
//
// The data for the peer waits here unescaped, and only a bounded amount of
// it is escaped ahead of the socket, so a slow peer or one that suspended
// the flow holds it as plain bytes the owner can count and purge. Reading
// stops while the owner says it has no room, and the peer then waits in the
// network, as on a busy line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_queue.h"
#include "core/io_loop.h"
#include "core/net/com_port_session.h"

namespace msm::net {

class TelnetConnection : public IoLoop::Client {
 public:
  class Owner {
   public:
    virtual ~Owner() = default;
    // Room for what the peer sends.
    virtual bool mayRead() const = 0;
    // The peer's data and the line's events, in the order they came.
    virtual void received(const char* data, size_t size) = 0;
    virtual void event(const ComPortEvent& event) = 0;
    // A connection being made is made.
    virtual void connected() {}
    // The connection is over (closed, failed, or the stream is unusable);
    // the socket is closed already. Called once, never for close().
    virtual void ended(const std::string& reason) = 0;
  };

  TelnetConnection(ComPortSession::Role role, Owner& owner);
  ~TelnetConnection() override;
  TelnetConnection(const TelnetConnection&) = delete;
  TelnetConnection& operator=(const TelnetConnection&) = delete;

  // Takes a connected socket, or one whose non-blocking connect is under
  // way, and starts serving it.
  void attach(int fd, bool connecting);
  // A peer that went away has let go even while the owner reads nothing
  // from it: the connection ends then, and what it sent last and was never
  // read goes with it. (Otherwise it ends only once all it sent was read.)
  void endWhenPeerLeaves() { endWhenPeerLeaves_ = true; }
  // Closes the socket without a report.
  void close();
  bool connecting() const { return connecting_; }

  ComPortSession& session() { return session_; }
  // Data for the peer, in order.
  void send(const char* data, size_t size);
  // Accepted for the peer and not yet handed to the system.
  size_t pending() const { return outgoing_.size() + session_.output().size(); }
  // Forgets what waits for the peer and has not been escaped yet.
  void purgeOutgoing() { outgoing_.clear(); }
  // Reads what the peer sent and drops its data; its events still count.
  void discardIncoming();
  // Writes what the session has to say (after calling its setters).
  void flush();

  int fd() const override { return fd_; }
  short wanted() const override;
  void ready(short revents) override;

 private:
  void readNow(bool discard);
  void deliver(bool discard);
  void end(const std::string& reason);

  ComPortSession session_;
  Owner& owner_;
  int fd_ = -1;
  bool connecting_ = false;
  bool endWhenPeerLeaves_ = false;
  ByteQueue outgoing_;
  std::string data_;  // reused for each read's data
  std::vector<ComPortEvent> events_;
  // Bumped by close(), so a callback that closed us stops the delivery.
  uint64_t generation_ = 0;
};

}  // namespace msm::net
