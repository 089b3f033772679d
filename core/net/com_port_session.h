#pragma once
// One end of a serial line carried over telnet with the COM-PORT-OPTION
// (RFC 2217), without the socket: bytes read from the socket go into
// receive(), the data comes out undoubled and the line's events are listed;
// everything to send waits in output().
//
// Server: the end that offers a port to an application. It takes the
// application's settings, keeps them in force, answers each with the value
// in force and reports it as an event; it sends the modem lines it is given
// as notifications, as far as the application's mask lets them through.
// Client: the end that drives a remote port. It sets the line and the
// control lines, purges, and follows the remote modem state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_queue.h"
#include "core/net/com_port_codes.h"
#include "core/net/telnet_channel.h"

namespace msm::net {

struct ComPortEvent {
  enum class Kind : uint8_t {
    // The peer speaks the COM-PORT-OPTION; or refused it, and the
    // connection carries plain data only.
    ComPortAgreed,
    ComPortRefused,
    // Server: the application set this. Client: the server has this in
    // force. Values: the speed; the data size; a ParityCode; a
    // StopSizeCode; for the flow controls the ControlCode; 1 or 0 for
    // break, DTR and RTS; a PurgeWhat.
    BaudRate,
    DataSize,
    Parity,
    StopSize,
    FlowControl,
    InboundFlowControl,
    Break,
    Dtr,
    Rts,
    Purge,
    // Client: the server's notifications, the value as it came.
    ModemState,
    LineState,
    // The peer asks us to hold back data (1) or lets it come again (0).
    PeerSuspend,
    // A command or value this end does not handle; the value is the command.
    Unsupported,
    // The stream cannot be parsed any more: close the connection.
    Failed,
  };
  Kind kind;
  uint32_t value;
  // How many bytes the data string of receive() held when this happened,
  // so an event keeps its place among the data.
  size_t at;
};

class ComPortSession : private TelnetChannel::Listener {
 public:
  enum class Role : uint8_t { Server, Client };

  explicit ComPortSession(Role role);
  ~ComPortSession() override;

  Role role() const { return role_; }
  // The opening negotiation; call once, before anything else is sent.
  void start();

  // Bytes read from the socket. The data they carry is appended to `data`.
  void receive(const char* bytes, size_t size, std::string& data);
  const std::vector<ComPortEvent>& events() const { return events_; }
  void clearEvents() { events_.clear(); }

  // Data for the peer, appended escaped to output(). While the peer has
  // suspended the flow (peerSuspended()) the caller should hold it back.
  void sendData(const char* data, size_t size) { telnet_.sendData(data, size); }
  // Everything to be written to the socket, in order.
  ByteQueue& output() { return telnet_.output(); }
  const ByteQueue& output() const { return telnet_.output(); }

  bool comPortActive() const { return comPortActive_; }
  bool comPortRefused() const { return comPortRefused_; }
  bool binaryBothWays() const;
  bool peerSuspended() const { return peerSuspended_; }
  bool failed() const { return telnet_.failed(); }
  const std::string& failure() const { return telnet_.failure(); }
  // The signature the peer sent about itself, if any.
  const std::string& peerSignature() const { return peerSignature_; }

  // Server: the line in force until the application sets its own, as a
  // real port keeps the settings it was last left with.
  void setLineInForce(const LineSettings& line) { line_ = line; }
  // Server: the answers to the application's settings wait for
  // answerLine(), so that they carry what the line took rather than what
  // was asked. Asking for a setting is answered at once.
  void setAnswersWait(bool on) { answersWait_ = on; }
  // Server: the line in force, which answers every setting still waiting.
  void answerLine(const LineSettings& line);
  bool answersWaiting() const {
    for (uint32_t n : pendingAnswers_)
      if (n) return true;
    return false;
  }
  // Server: the line and control lines in force. Client: as the server last
  // reported them.
  const LineSettings& line() const { return line_; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  bool breakOn() const { return break_; }
  ControlCode flowControl() const { return flow_; }

  // Server: the modem lines the application sees (kCarrierDetect,
  // kRingIndicator, kDataSetReady, kClearToSend). A change is notified with
  // its change bits, as far as the application's mask allows.
  void setModemLines(uint8_t lines);
  void setDataSetReady(bool on);
  void setClearToSend(bool on);
  uint8_t modemStateMask() const { return modemMask_; }
  // Server: the modem lines as given. Client: the last notified modem
  // state, change bits included.
  uint8_t modemState() const { return modemState_; }

  // Client: settings for the remote port. Given before the server agreed
  // to the option, the latest of each is sent once it does. A speed of 0
  // and data sizes the protocol has no code for are not sent.
  void setBaudRate(uint32_t baud);
  void setDataSize(uint8_t bits);
  void setParity(Parity parity);
  void setStopBits(StopBits stopBits);
  // The four above; the flow control goes with setFlowControl().
  void setLine(const LineSettings& line);
  void setDtr(bool on);
  void setRts(bool on);
  void setBreak(bool on);
  void setFlowControl(ControlCode code);
  void purge(PurgeWhat what);
  // Client: asks the server for its modem state now.
  void requestModemState();

  static const char* signature() { return "MarloSerialMonitor"; }

 private:
  enum Pending : uint16_t {
    PendingBaud = 1,
    PendingDataSize = 2,
    PendingParity = 4,
    PendingStopSize = 8,
    PendingDtr = 16,
    PendingRts = 32,
    PendingBreak = 64,
    PendingFlow = 128,
  };

  void telnetData(const char* data, size_t size) override;
  void telnetOption(uint8_t option, TelnetChannel::Side side, TelnetChannel::OptionChange change) override;
  void telnetSubnegotiation(uint8_t option, const uint8_t* payload, size_t size) override;
  void telnetFailed(const std::string& reason) override;

  void serverCommand(uint8_t command, const uint8_t* value, size_t size);
  void serverControl(uint8_t code);
  // True when the answer to command waits for answerLine().
  bool deferAnswer(ComPortCommand command);
  void clientReply(uint8_t command, const uint8_t* value, size_t size);
  void clientControlReply(uint8_t code);
  void agreed();
  void event(ComPortEvent::Kind kind, uint32_t value);
  void send(uint8_t command, const uint8_t* value, size_t size);
  void sendByte(uint8_t command, uint8_t value) { send(command, &value, 1); }
  void sendBaud(uint8_t command, uint32_t baud);
  void sendPending();
  void notifyModemState(uint8_t changes);

  Role role_;
  TelnetChannel telnet_;
  std::vector<ComPortEvent> events_;
  std::string* data_ = nullptr;
  bool comPortActive_ = false;
  bool comPortRefused_ = false;
  bool peerSuspended_ = false;
  std::string peerSignature_;

  LineSettings line_;
  bool answersWait_ = false;
  // Server: how many of each Set... command (by its code) wait for their answer.
  std::array<uint32_t, 5> pendingAnswers_{};
  bool dtr_ = true;
  bool rts_ = true;
  bool break_ = false;
  ControlCode flow_ = ControlCode::NoFlowControl;
  ControlCode inboundFlow_ = ControlCode::InboundNoFlowControl;
  uint8_t modemState_ = 0;
  uint8_t modemMask_ = 0xFF;
  uint8_t lineStateMask_ = 0;

  // Client: what the user asked for, and which of it the server has not
  // been sent yet.
  LineSettings wantedLine_;
  bool wantedDtr_ = false, wantedRts_ = false, wantedBreak_ = false;
  ControlCode wantedFlow_ = ControlCode::NoFlowControl;
  uint16_t pending_ = 0;
};

}  // namespace msm::net
