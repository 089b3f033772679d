#pragma once
// The telnet layer of a connection, without the connection: bytes read from
// the socket go in, and out come the data (IAC undoubled), the agreed
// options and the subnegotiations; what must be sent (data with IAC doubled,
// negotiation, subnegotiations) waits in output() in the order it was made.
//
// The subset a serial line over the network needs, parsed here: option
// negotiation (RFC 1143 without ever asking to disable, which cannot loop),
// subnegotiations up to a bounded size, IAC doubling both ways; other
// commands are read and dropped. The data between commands is found with
// memchr, a run at a time, since going byte by byte would cost as much CPU
// per MiB as all the rest of the forwarding; only a command's bytes are
// followed one by one, whatever the reads cut.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/byte_queue.h"

namespace msm::net {

class TelnetChannel {
 public:
  // Local: we perform the option (WILL/WONT from us). Remote: the peer does.
  enum class Side : uint8_t { Local, Remote };
  enum class OptionChange : uint8_t { Agreed, Refused, Ended };

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void telnetData(const char* data, size_t size) = 0;
    virtual void telnetOption(uint8_t option, Side side, OptionChange change) = 0;
    // Only for the options passed on; the payload has IAC undoubled and
    // may be empty.
    virtual void telnetSubnegotiation(uint8_t option, const uint8_t* payload, size_t size) = 0;
    // The stream can no longer be parsed; nothing more is read.
    virtual void telnetFailed(const std::string& reason) = 0;
  };

  // A subnegotiation whose payload is longer than this breaks the stream.
  static constexpr size_t kMaxSubnegotiation = 16 * 1024;

  explicit TelnetChannel(Listener& listener) : listener_(listener) {}
  TelnetChannel(const TelnetChannel&) = delete;
  TelnetChannel& operator=(const TelnetChannel&) = delete;

  // Options the peer may turn on for a side; every other is refused.
  void accept(uint8_t option, Side side) { accepted_[size_t(side)].set(option); }
  // Options whose subnegotiations reach the listener; the others' are
  // dropped.
  void passSubnegotiations(uint8_t option) { passed_.set(option); }
  // Asks the peer to turn the option on for a side (WILL or DO).
  void request(uint8_t option, Side side);
  bool enabled(uint8_t option, Side side) const { return state(option, side) == State::Yes; }
  bool pending(uint8_t option, Side side) const { return state(option, side) == State::WantYes; }

  void receive(const char* bytes, size_t size);
  void sendData(const char* data, size_t size);
  void sendSubnegotiation(uint8_t option, const uint8_t* payload, size_t size);

  ByteQueue& output() { return output_; }
  const ByteQueue& output() const { return output_; }
  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }

 private:
  enum class State : uint8_t { No, WantYes, Yes };
  // Where the stream stands within a command (None: between commands).
  enum class Command : uint8_t {
    None,
    AfterIac,
    Option,
    SubnegotiationOption,
    Subnegotiation,
    SubnegotiationIac,
  };
  State state(uint8_t option, Side side) const { return states_[size_t(side)][option]; }
  void setState(uint8_t option, Side side, State s) { states_[size_t(side)][option] = s; }
  void negotiate(uint8_t command, uint8_t option);
  void appendDoubled(const char* data, size_t size);
  void follow(uint8_t byte);
  void afterIac(uint8_t byte);
  void collect(uint8_t byte);
  void answer(uint8_t verb, uint8_t option);
  void endSubnegotiation();
  void fail(const std::string& reason);

  Listener& listener_;
  ByteQueue output_;
  State states_[2][256] = {};
  Command command_ = Command::None;
  uint8_t verb_ = 0;  // WILL, WONT, DO or DONT, waiting for its option
  uint8_t subnegotiated_ = 0;
  size_t subnegotiationSize_ = 0;
  std::string subnegotiation_;  // the payload so far, when it is passed on
  std::bitset<256> accepted_[2];
  std::bitset<256> passed_;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace msm::net
