/*
 * Implements one end of a serial-port session carried over telnet, on top of a TelnetChannel that
 * calls back into this class for data, option changes, subnegotiations and failure. receive()
 * points data_ at the caller's string only for the length of the call, so undoubled data lands
 * there and each event records its offset in it. Command payloads go to serverCommand() or
 * clientReply() by role, and a server's reply uses the command code plus kServerCommandOffset. A
 * client queues settings in pending_ until the option is agreed. A server can hold its answers in
 * pendingAnswers_ until answerLine() supplies the line in force.
 */
#include "core/net/com_port_session.h"

#include <cstring>

namespace msm::net {

namespace {

using Kind = ComPortEvent::Kind;
using Side = TelnetChannel::Side;
using Change = TelnetChannel::OptionChange;

// Valid command codes are 0 to 12. A server takes codes below this; a client takes
// kServerCommandOffset up to kServerCommandOffset + 12.
constexpr uint8_t kCommandCount = 13;

// The raw byte of a ControlCode, so it can be compared with a value as it comes off the wire.
uint8_t code(ControlCode c) { return uint8_t(c); }

// True only for the five outbound flow-control settings. SetControl uses this to tell a flow
// setting from a request code or a line control.
bool isOutboundFlow(uint8_t c) {
  return c == code(ControlCode::NoFlowControl) || c == code(ControlCode::XonXoffFlowControl) ||
         c == code(ControlCode::HardwareFlowControl) || c == code(ControlCode::DcdFlowControl) ||
         c == code(ControlCode::DsrFlowControl);
}

// Same as isOutboundFlow, but for the four inbound flow-control settings.
bool isInboundFlow(uint8_t c) {
  return c == code(ControlCode::InboundNoFlowControl) || c == code(ControlCode::InboundXonXoffFlowControl) ||
         c == code(ControlCode::InboundHardwareFlowControl) || c == code(ControlCode::InboundDtrFlowControl);
}

// Reads the four bytes most significant first, the order in which a speed travels. For example, 00
// 00 25 80 gives 9600.
uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// An idle line: both transmit registers empty, nothing received in error.
constexpr uint8_t kIdleLineState = kTransmitShiftRegisterEmpty | kTransmitHoldingRegisterEmpty;

}  // namespace

// Accepting the three options on both sides lets the peer's requests for them be agreed.
// passSubnegotiations makes port subnegotiations reach telnetSubnegotiation(). role_ is declared
// before telnet_, so it is set before the channel is built with this object as its listener.
ComPortSession::ComPortSession(Role role) : role_(role), telnet_(*this) {
  for (uint8_t option : {kBinaryOption, kSuppressGoAheadOption, kComPortOption}) {
    telnet_.accept(option, Side::Local);
    telnet_.accept(option, Side::Remote);
  }
  telnet_.passSubnegotiations(kComPortOption);
}

ComPortSession::~ComPortSession() = default;

// Binary and suppress-go-ahead are asked for in both directions.
void ComPortSession::start() {
  telnet_.request(kBinaryOption, Side::Local);
  telnet_.request(kBinaryOption, Side::Remote);
  telnet_.request(kSuppressGoAheadOption, Side::Local);
  telnet_.request(kSuppressGoAheadOption, Side::Remote);
  // The client performs the option and the server accepts it.
  telnet_.request(kComPortOption, role_ == Role::Client ? Side::Local : Side::Remote);
}

// data_ is valid only during this call. Data arriving through the listener at any other time is
// dropped, and events raised then get an offset of 0.
void ComPortSession::receive(const char* bytes, size_t size, std::string& data) {
  data_ = &data;
  telnet_.receive(bytes, size);
  data_ = nullptr;
}

bool ComPortSession::binaryBothWays() const {
  return telnet_.enabled(kBinaryOption, Side::Local) && telnet_.enabled(kBinaryOption, Side::Remote);
}

// `at` is the data string's current size. This places the event after every data byte that came
// before it in the same receive().
void ComPortSession::event(Kind kind, uint32_t value) {
  events_.push_back({kind, value, data_ ? data_->size() : 0});
}

void ComPortSession::telnetData(const char* data, size_t size) {
  if (data_) data_->append(data, size);
}

// The reason is not kept here; failure() reads it back from the channel.
void ComPortSession::telnetFailed(const std::string&) { event(Kind::Failed, 0); }

// Only the port option matters. An Agreed change starts the session once, and comPortActive_ stops
// a repeat. Any other change counts as a refusal only when neither side has the option enabled or
// still pending, and only the first time. A refusal drops the client's queued settings.
void ComPortSession::telnetOption(uint8_t option, Side, Change change) {
  if (option != kComPortOption) return;
  const bool eitherWay = telnet_.enabled(option, Side::Local) || telnet_.enabled(option, Side::Remote);
  if (change == Change::Agreed) {
    if (!comPortActive_) agreed();
    return;
  }
  // While either side's request is still open, a disabled option is not yet a refusal.
  const bool stillAsked = telnet_.pending(option, Side::Local) || telnet_.pending(option, Side::Remote);
  if (eitherWay || stillAsked || comPortRefused_) return;
  comPortActive_ = false;
  comPortRefused_ = true;
  pending_ = 0;
  event(Kind::ComPortRefused, 0);
}

// Clears comPortRefused_, so a later agreement undoes an earlier refusal. A server first reports
// its masked modem lines. A client flushes every setting queued before agreement.
void ComPortSession::agreed() {
  comPortActive_ = true;
  comPortRefused_ = false;
  event(Kind::ComPortAgreed, 0);
  if (role_ == Role::Server) {
    // Not a change, but the application cannot know the lines until told.
    sendByte(uint8_t(ComPortCommand::NotifyModemState) + kServerCommandOffset, modemState_ & modemMask_);
  } else {
    sendPending();
  }
}

// An empty payload is ignored. A command outside this role's range is reported as Unsupported with
// the raw byte, and nothing is sent back.
void ComPortSession::telnetSubnegotiation(uint8_t option, const uint8_t* payload, size_t size) {
  if (option != kComPortOption || size == 0) return;
  const uint8_t command = payload[0];
  if (role_ == Role::Server) {
    if (command < kCommandCount)
      serverCommand(command, payload + 1, size - 1);
    else
      event(Kind::Unsupported, command);
  } else {
    if (command >= kServerCommandOffset && command < kServerCommandOffset + kCommandCount)
      clientReply(command - kServerCommandOffset, payload + 1, size - 1);
    else
      event(Kind::Unsupported, command);
  }
}

// The value is copied after the command byte into a 64-byte buffer. Anything beyond 63 bytes is
// cut off.
void ComPortSession::send(uint8_t command, const uint8_t* value, size_t size) {
  uint8_t payload[64];
  payload[0] = command;
  if (size > sizeof payload - 1) size = sizeof payload - 1;
  if (size) std::memcpy(payload + 1, value, size);
  telnet_.sendSubnegotiation(kComPortOption, payload, size + 1);
}

// Splits the speed most significant byte first. For example, 115200 becomes 00 01 C2 00.
void ComPortSession::sendBaud(uint8_t command, uint32_t baud) {
  const uint8_t value[4] = {uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8), uint8_t(baud)};
  send(command, value, 4);
}

// ---- server -------------------------------------------------------------

void ComPortSession::serverCommand(uint8_t command, const uint8_t* value, size_t size) {
  // Every answer goes back under the server form of the same command.
  const uint8_t reply = command + kServerCommandOffset;
  const auto cmd = ComPortCommand(command);
  if (cmd == ComPortCommand::Signature) {
    // An empty signature is a question, answered with our own. A non-empty one is the peer
    // describing itself, and gets no answer.
    if (size == 0) {
      const char* text = signature();
      send(reply, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    } else {
      peerSignature_.assign(reinterpret_cast<const char*>(value), size);
    }
    return;
  }
  // Only these four commands may arrive without a value. The rest need one byte, or four for the
  // speed. A shorter command is reported and gets no answer.
  const bool needsNoValue = cmd == ComPortCommand::FlowControlSuspend ||
                            cmd == ComPortCommand::FlowControlResume ||
                            cmd == ComPortCommand::NotifyLineState || cmd == ComPortCommand::NotifyModemState;
  if (!needsNoValue && size < (cmd == ComPortCommand::SetBaudRate ? 4u : 1u)) {
    event(Kind::Unsupported, command);
    return;
  }
  // v is 0 only for the no-value commands that arrived empty.
  const uint8_t v = size ? value[0] : 0;
  switch (cmd) {
    // A speed of 0 is a question. It changes nothing and is answered at once with the speed in
    // force, even when answers wait.
    case ComPortCommand::SetBaudRate: {
      const uint32_t baud = bigEndian32(value);
      if (baud != 0) {
        line_.baud = baud;
        event(Kind::BaudRate, baud);
        if (deferAnswer(cmd)) break;
      }
      sendBaud(reply, line_.baud);
      break;
    }
    // A value of 0 asks for the current size. An unknown non-zero size is reported as Unsupported
    // but still answered with the size in force. Parity and stop size below follow the same
    // pattern.
    case ComPortCommand::SetDataSize:
      if (isDataSize(v)) {
        line_.dataBits = v;
        event(Kind::DataSize, v);
        if (deferAnswer(cmd)) break;
      } else if (v != 0) {
        event(Kind::Unsupported, command);
      }
      sendByte(reply, line_.dataBits);
      break;
    case ComPortCommand::SetParity:
      if (const auto parity = parityOfCode(v)) {
        line_.parity = *parity;
        event(Kind::Parity, v);
        if (deferAnswer(cmd)) break;
      } else if (v != 0) {
        event(Kind::Unsupported, command);
      }
      sendByte(reply, uint8_t(parityCode(line_.parity)));
      break;
    case ComPortCommand::SetStopSize:
      if (const auto stopBits = stopBitsOfCode(v)) {
        line_.stopBits = *stopBits;
        event(Kind::StopSize, v);
        if (deferAnswer(cmd)) break;
      } else if (v != 0) {
        event(Kind::Unsupported, command);
      }
      sendByte(reply, uint8_t(stopSizeCode(line_.stopBits)));
      break;
    case ComPortCommand::SetControl:
      serverControl(v);
      break;
    case ComPortCommand::NotifyLineState:
      // A question from the client: answered whatever the mask says.
      sendByte(reply, kIdleLineState);
      break;
    // The answer carries the unmasked modem state, unlike the notifications, which are masked.
    case ComPortCommand::NotifyModemState:
      sendByte(reply, modemState_);
      break;
    // These commands get no answer. The event value is 1 for suspend and 0 for resume.
    case ComPortCommand::FlowControlSuspend:
    case ComPortCommand::FlowControlResume:
      peerSuspended_ = cmd == ComPortCommand::FlowControlSuspend;
      event(Kind::PeerSuspend, peerSuspended_);
      break;
    // Both masks are stored and echoed. modemMask_ later filters the modem notifications.
    case ComPortCommand::SetLineStateMask:
      lineStateMask_ = v;
      sendByte(reply, v);
      break;
    case ComPortCommand::SetModemStateMask:
      modemMask_ = v;
      sendByte(reply, v);
      break;
    // Only purge values 1 to 3 are accepted and echoed. Anything else is reported and gets no
    // answer.
    case ComPortCommand::PurgeData:
      if (v >= 1 && v <= 3) {
        event(Kind::Purge, v);
        sendByte(reply, v);
      } else {
        event(Kind::Unsupported, command);
      }
      break;
    default:
      event(Kind::Unsupported, command);
      break;
  }
}

// Counts by command code. Two waiting SetBaudRate commands therefore get two answers from
// answerLine().
bool ComPortSession::deferAnswer(ComPortCommand command) {
  if (!answersWait_) return false;
  // Each command has its answer, however many of a kind wait.
  ++pendingAnswers_[uint8_t(command)];
  return true;
}

// Only the four line fields are taken, leaving flow control and the control lines as they were.
// Answers go out grouped by kind (speed, data size, parity, stop size), whatever order the
// commands came in. Each one carries the new value.
void ComPortSession::answerLine(const LineSettings& line) {
  line_.baud = line.baud;
  line_.dataBits = line.dataBits;
  line_.parity = line.parity;
  line_.stopBits = line.stopBits;
  // The counts are copied and cleared before sending. This leaves answersWaiting() false once the
  // answers are out.
  const auto pending = pendingAnswers_;
  pendingAnswers_.fill(0);
  const uint8_t offset = kServerCommandOffset;
  for (uint32_t n = pending[uint8_t(ComPortCommand::SetBaudRate)]; n > 0; --n)
    sendBaud(uint8_t(ComPortCommand::SetBaudRate) + offset, line_.baud);
  for (uint32_t n = pending[uint8_t(ComPortCommand::SetDataSize)]; n > 0; --n)
    sendByte(uint8_t(ComPortCommand::SetDataSize) + offset, line_.dataBits);
  for (uint32_t n = pending[uint8_t(ComPortCommand::SetParity)]; n > 0; --n)
    sendByte(uint8_t(ComPortCommand::SetParity) + offset, uint8_t(parityCode(line_.parity)));
  for (uint32_t n = pending[uint8_t(ComPortCommand::SetStopSize)]; n > 0; --n)
    sendByte(uint8_t(ComPortCommand::SetStopSize) + offset, uint8_t(stopSizeCode(line_.stopBits)));
}

// Request codes are answered with the state in force and raise no event. On/off codes and flow
// settings change state, raise an event and are echoed. Any other code is reported with the plain
// SetControl code and gets no answer.
void ComPortSession::serverControl(uint8_t c) {
  const uint8_t reply = uint8_t(ComPortCommand::SetControl) + kServerCommandOffset;
  // The flag becomes true only for the "on" code, so the "off" code, for example BreakOff, sets it
  // false.
  auto onOff = [&](bool& line, ControlCode on, Kind kind) {
    line = c == code(on);
    event(kind, line);
    sendByte(reply, c);
  };
  switch (ControlCode(c)) {
    case ControlCode::RequestFlowControl:
      sendByte(reply, code(flow_));
      return;
    case ControlCode::RequestInboundFlowControl:
      sendByte(reply, code(inboundFlow_));
      return;
    case ControlCode::RequestBreak:
      sendByte(reply, code(break_ ? ControlCode::BreakOn : ControlCode::BreakOff));
      return;
    case ControlCode::RequestDtr:
      sendByte(reply, code(dtr_ ? ControlCode::DtrOn : ControlCode::DtrOff));
      return;
    case ControlCode::RequestRts:
      sendByte(reply, code(rts_ ? ControlCode::RtsOn : ControlCode::RtsOff));
      return;
    case ControlCode::BreakOn:
    case ControlCode::BreakOff:
      onOff(break_, ControlCode::BreakOn, Kind::Break);
      return;
    case ControlCode::DtrOn:
    case ControlCode::DtrOff:
      onOff(dtr_, ControlCode::DtrOn, Kind::Dtr);
      return;
    case ControlCode::RtsOn:
    case ControlCode::RtsOff:
      onOff(rts_, ControlCode::RtsOn, Kind::Rts);
      return;
    default:
      break;
  }
  if (isOutboundFlow(c)) {
    flow_ = ControlCode(c);
    event(Kind::FlowControl, c);
    sendByte(reply, c);
  } else if (isInboundFlow(c)) {
    inboundFlow_ = ControlCode(c);
    event(Kind::InboundFlowControl, c);
    sendByte(reply, c);
  } else {
    event(Kind::Unsupported, uint8_t(ComPortCommand::SetControl));
  }
}

// The lines are stored in every case, so a server that is not yet agreed still reports them in
// agreed(). Notifications go out only from an active server, and only on a real change. Ring sets
// its bit only when the ring ends. For example, going from RI|DSR to DSR flips RI while RI is now
// off, which gives kRingEnded.
void ComPortSession::setModemLines(uint8_t lines) {
  lines &= kModemLines;
  const uint8_t was = modemState_;
  modemState_ = lines;
  if (role_ != Role::Server || !comPortActive_ || lines == was) return;
  const uint8_t flipped = lines ^ was;
  uint8_t changes = 0;
  if (flipped & kCarrierDetect) changes |= kCarrierDetectChanged;
  if ((flipped & kRingIndicator) && !(lines & kRingIndicator)) changes |= kRingEnded;
  if (flipped & kDataSetReady) changes |= kDataSetReadyChanged;
  if (flipped & kClearToSend) changes |= kClearToSendChanged;
  notifyModemState(changes);
}

// Changes one bit and keeps the others. setClearToSend does the same for its own bit.
void ComPortSession::setDataSetReady(bool on) {
  setModemLines(on ? modemState_ | kDataSetReady : modemState_ & ~kDataSetReady);
}

void ComPortSession::setClearToSend(bool on) {
  setModemLines(on ? modemState_ | kClearToSend : modemState_ & ~kClearToSend);
}

// The change bits are not stored in modemState_, so each notification carries only its own
// changes.
void ComPortSession::notifyModemState(uint8_t changes) {
  // What the mask lets through is sent, and only when something is left.
  const uint8_t value = (modemState_ | changes) & modemMask_;
  if (value) sendByte(uint8_t(ComPortCommand::NotifyModemState) + kServerCommandOffset, value);
}

// ---- client -------------------------------------------------------------

void ComPortSession::clientReply(uint8_t command, const uint8_t* value, size_t size) {
  const auto cmd = ComPortCommand(command);
  if (cmd == ComPortCommand::Signature) {
    peerSignature_.assign(reinterpret_cast<const char*>(value), size);
    return;
  }
  if (cmd == ComPortCommand::FlowControlSuspend || cmd == ComPortCommand::FlowControlResume) {
    peerSuspended_ = cmd == ComPortCommand::FlowControlSuspend;
    event(Kind::PeerSuspend, peerSuspended_);
    return;
  }
  if (size < (cmd == ComPortCommand::SetBaudRate ? 4u : 1u)) {
    event(Kind::Unsupported, command + kServerCommandOffset);
    return;
  }
  const uint8_t v = value[0];
  bool valid = true;
  switch (cmd) {
    case ComPortCommand::SetBaudRate:
      line_.baud = bigEndian32(value);
      event(Kind::BaudRate, line_.baud);
      break;
    case ComPortCommand::SetDataSize:
      if ((valid = isDataSize(v))) {
        line_.dataBits = v;
        event(Kind::DataSize, v);
      }
      break;
    case ComPortCommand::SetParity:
      if (const auto parity = parityOfCode(v); (valid = parity.has_value())) {
        line_.parity = *parity;
        event(Kind::Parity, v);
      }
      break;
    case ComPortCommand::SetStopSize:
      if (const auto stopBits = stopBitsOfCode(v); (valid = stopBits.has_value())) {
        line_.stopBits = *stopBits;
        event(Kind::StopSize, v);
      }
      break;
    case ComPortCommand::SetControl:
      clientControlReply(v);
      break;
    case ComPortCommand::NotifyLineState:
      event(Kind::LineState, v);
      break;
    case ComPortCommand::NotifyModemState:
      // Stored as it came, change bits included, which is what modemState() returns on a client.
      modemState_ = v;
      event(Kind::ModemState, v);
      break;
    case ComPortCommand::PurgeData:
      event(Kind::Purge, v);
      break;
    default:
      // The mask answers only confirm what was asked.
      break;
  }
  if (!valid) event(Kind::Unsupported, command + kServerCommandOffset);
}

// Records what the server says it has in force. A request code or an unknown code falls through to
// Unsupported, reported under the server form of SetControl.
void ComPortSession::clientControlReply(uint8_t c) {
  switch (ControlCode(c)) {
    case ControlCode::BreakOn:
    case ControlCode::BreakOff:
      break_ = c == code(ControlCode::BreakOn);
      event(Kind::Break, break_);
      return;
    case ControlCode::DtrOn:
    case ControlCode::DtrOff:
      dtr_ = c == code(ControlCode::DtrOn);
      event(Kind::Dtr, dtr_);
      return;
    case ControlCode::RtsOn:
    case ControlCode::RtsOff:
      rts_ = c == code(ControlCode::RtsOn);
      event(Kind::Rts, rts_);
      return;
    default:
      break;
  }
  if (isOutboundFlow(c)) {
    flow_ = ControlCode(c);
    event(Kind::FlowControl, c);
  } else if (isInboundFlow(c)) {
    inboundFlow_ = ControlCode(c);
    event(Kind::InboundFlowControl, c);
  } else {
    event(Kind::Unsupported, uint8_t(ComPortCommand::SetControl) + kServerCommandOffset);
  }
}

// Does nothing unless this is an active client with something queued. pending_ is cleared before
// sending, and each queued item goes out once with its latest wanted value. The order is fixed,
// whatever order the setters were called in: speed, data size, parity, stop size, flow, DTR, RTS,
// break.
void ComPortSession::sendPending() {
  if (role_ != Role::Client || !comPortActive_ || pending_ == 0) return;
  const uint16_t what = pending_;
  pending_ = 0;
  if (what & PendingBaud) sendBaud(uint8_t(ComPortCommand::SetBaudRate), wantedLine_.baud);
  if (what & PendingDataSize) sendByte(uint8_t(ComPortCommand::SetDataSize), wantedLine_.dataBits);
  if (what & PendingParity) sendByte(uint8_t(ComPortCommand::SetParity), uint8_t(parityCode(wantedLine_.parity)));
  if (what & PendingStopSize)
    sendByte(uint8_t(ComPortCommand::SetStopSize), uint8_t(stopSizeCode(wantedLine_.stopBits)));
  const uint8_t control = uint8_t(ComPortCommand::SetControl);
  if (what & PendingFlow) sendByte(control, code(wantedFlow_));
  if (what & PendingDtr) sendByte(control, code(wantedDtr_ ? ControlCode::DtrOn : ControlCode::DtrOff));
  if (what & PendingRts) sendByte(control, code(wantedRts_ ? ControlCode::RtsOn : ControlCode::RtsOff));
  if (what & PendingBreak)
    sendByte(control, code(wantedBreak_ ? ControlCode::BreakOn : ControlCode::BreakOff));
}

// Two speeds set before agreement, for example 9600 and then 19200, result in a single command for
// 19200.
void ComPortSession::setBaudRate(uint32_t baud) {
  if (baud == 0) return;
  wantedLine_.baud = baud;
  pending_ |= PendingBaud;
  sendPending();
}

void ComPortSession::setDataSize(uint8_t bits) {
  if (!isDataSize(bits)) return;
  wantedLine_.dataBits = bits;
  pending_ |= PendingDataSize;
  sendPending();
}

void ComPortSession::setParity(Parity parity) {
  wantedLine_.parity = parity;
  pending_ |= PendingParity;
  sendPending();
}

void ComPortSession::setStopBits(StopBits stopBits) {
  wantedLine_.stopBits = stopBits;
  pending_ |= PendingStopSize;
  sendPending();
}

// Each setter may send at once when the session is active, so this can produce up to four separate
// commands. A speed of 0 or an unknown data size is skipped on its own, without stopping the rest.
void ComPortSession::setLine(const LineSettings& line) {
  setBaudRate(line.baud);
  setDataSize(line.dataBits);
  setParity(line.parity);
  setStopBits(line.stopBits);
}

void ComPortSession::setDtr(bool on) {
  wantedDtr_ = on;
  pending_ |= PendingDtr;
  sendPending();
}

void ComPortSession::setRts(bool on) {
  wantedRts_ = on;
  pending_ |= PendingRts;
  sendPending();
}

void ComPortSession::setBreak(bool on) {
  wantedBreak_ = on;
  pending_ |= PendingBreak;
  sendPending();
}

// Only outbound flow codes are taken. Inbound ones, and request codes, are ignored without any
// sign.
void ComPortSession::setFlowControl(ControlCode c) {
  if (!isOutboundFlow(code(c))) return;
  wantedFlow_ = c;
  pending_ |= PendingFlow;
  sendPending();
}

// Unlike the settings, a purge is not queued. One asked for before agreement is lost.
void ComPortSession::purge(PurgeWhat what) {
  // Before the option is agreed the server keeps nothing of ours to purge.
  if (role_ == Role::Client && comPortActive_) sendByte(uint8_t(ComPortCommand::PurgeData), uint8_t(what));
}

// An empty value asks the server for its state. The answer arrives through clientReply() as a
// ModemState event.
void ComPortSession::requestModemState() {
  if (role_ == Role::Client && comPortActive_) send(uint8_t(ComPortCommand::NotifyModemState), nullptr, 0);
}

}  // namespace msm::net
