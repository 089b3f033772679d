#pragma once
// The telnet layer of a connection, without the connection: bytes read from
// the socket go in, and out come the data (IAC undoubled), the agreed
// options and the subnegotiations; what must be sent (data with IAC doubled,
// negotiation, subnegotiations) waits in output() in the order it was made.
//
// libtelnet parses every command and writes our negotiation and
// subnegotiations. It runs as a plain proxy parser: its own negotiation
// reports no refusal of what we asked for, so the option states are kept
// here (RFC 1143 without ever asking to disable, which cannot loop). The
// data between commands bypasses its byte-by-byte loop, which cost as much
// CPU per MiB as all the rest of the forwarding: runs are found with memchr,
// and IAC is doubled the same way on the way out. Only where a command ends
// is followed here, to know when the data resumes. Subnegotiations of
// options nobody here reads are shown to libtelnet under a stand-in option,
// because it parses a few options itself and gets lost on malformed ones.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/byte_queue.h"

struct telnet_t;
union telnet_event_t;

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

  explicit TelnetChannel(Listener& listener);
  ~TelnetChannel();
  TelnetChannel(const TelnetChannel&) = delete;
  TelnetChannel& operator=(const TelnetChannel&) = delete;

  // Options the peer may turn on for a side; every other is refused.
  void accept(uint8_t option, Side side) { accepted_[size_t(side)].set(option); }
  // Options whose subnegotiations reach the listener; the others' are
  // dropped.
  void passSubnegotiations(uint8_t option) {
    if (option != kStandInOption) passed_.set(option);
  }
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
  // EXOPL: never spoken here, and libtelnet gives it no parsing of its own.
  static constexpr uint8_t kStandInOption = 255;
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
  void follow(uint8_t byte);
  void fail(const std::string& reason);
  static void onEvent(telnet_t*, telnet_event_t* event, void* self);
  void handle(const telnet_event_t& event);

  Listener& listener_;
  telnet_t* telnet_ = nullptr;
  ByteQueue output_;
  State states_[2][256] = {};
  Command command_ = Command::None;
  std::bitset<256> accepted_[2];
  std::bitset<256> passed_;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace msm::net
