#pragma once
// The codes of the telnet COM-PORT-OPTION (RFC 2217) and their mapping onto
// the line settings value the rest of the program speaks.
#include <cstdint>
#include <optional>

#include "core/line_settings.h"

namespace msm::net {

constexpr uint8_t kBinaryOption = 0;
constexpr uint8_t kSuppressGoAheadOption = 3;
constexpr uint8_t kComPortOption = 44;

// A server's answer or notification carries the client's command plus this.
constexpr uint8_t kServerCommandOffset = 100;

enum class ComPortCommand : uint8_t {
  Signature = 0,
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
};

// Value 0 of each setting asks for the one in force instead of setting it.
enum class ParityCode : uint8_t { Request = 0, None = 1, Odd = 2, Even = 3, Mark = 4, Space = 5 };
enum class StopSizeCode : uint8_t { Request = 0, One = 1, Two = 2, OneAndHalf = 3 };

enum class ControlCode : uint8_t {
  RequestFlowControl = 0,
  NoFlowControl = 1,
  XonXoffFlowControl = 2,
  HardwareFlowControl = 3,
  RequestBreak = 4,
  BreakOn = 5,
  BreakOff = 6,
  RequestDtr = 7,
  DtrOn = 8,
  DtrOff = 9,
  RequestRts = 10,
  RtsOn = 11,
  RtsOff = 12,
  RequestInboundFlowControl = 13,
  InboundNoFlowControl = 14,
  InboundXonXoffFlowControl = 15,
  InboundHardwareFlowControl = 16,
  DcdFlowControl = 17,
  InboundDtrFlowControl = 18,
  DsrFlowControl = 19,
};

// What PURGE-DATA discards, seen from the server: its receive buffer holds
// what came from the serial line, its transmit buffer what goes to it.
enum class PurgeWhat : uint8_t { ReceiveBuffer = 1, TransmitBuffer = 2, BothBuffers = 3 };

// Bits of a modem-state value: the lines, then what changed since the last
// notification.
constexpr uint8_t kCarrierDetect = 0x80;
constexpr uint8_t kRingIndicator = 0x40;
constexpr uint8_t kDataSetReady = 0x20;
constexpr uint8_t kClearToSend = 0x10;
constexpr uint8_t kCarrierDetectChanged = 0x08;
constexpr uint8_t kRingEnded = 0x04;
constexpr uint8_t kDataSetReadyChanged = 0x02;
constexpr uint8_t kClearToSendChanged = 0x01;
constexpr uint8_t kModemLines = kCarrierDetect | kRingIndicator | kDataSetReady | kClearToSend;

// Bits of a line-state value.
constexpr uint8_t kTransmitShiftRegisterEmpty = 0x40;
constexpr uint8_t kTransmitHoldingRegisterEmpty = 0x20;

inline bool isParity(uint8_t v) { return v >= 1 && v <= 5; }
inline bool isStopSize(uint8_t v) { return v >= 1 && v <= 3; }
inline bool isDataSize(uint8_t v) { return v >= 5 && v <= 8; }

inline ParityCode parityCode(Parity p) { return ParityCode(uint8_t(p) + 1); }
inline std::optional<Parity> parityOfCode(uint8_t code) {
  if (!isParity(code)) return std::nullopt;
  return Parity(code - 1);
}
inline StopSizeCode stopSizeCode(StopBits s) {
  switch (s) {
    case StopBits::OneAndHalf:
      return StopSizeCode::OneAndHalf;
    case StopBits::Two:
      return StopSizeCode::Two;
    default:
      return StopSizeCode::One;
  }
}
inline std::optional<StopBits> stopBitsOfCode(uint8_t code) {
  switch (StopSizeCode(code)) {
    case StopSizeCode::One:
      return StopBits::One;
    case StopSizeCode::OneAndHalf:
      return StopBits::OneAndHalf;
    case StopSizeCode::Two:
      return StopBits::Two;
    default:
      return std::nullopt;
  }
}
inline ControlCode flowCode(FlowControl flow) {
  switch (flow) {
    case FlowControl::XonXoff:
      return ControlCode::XonXoffFlowControl;
    case FlowControl::Hardware:
      return ControlCode::HardwareFlowControl;
    default:
      return ControlCode::NoFlowControl;
  }
}
// The outbound flow controls a serial line of this system has.
inline std::optional<FlowControl> flowOfCode(uint8_t code) {
  switch (ControlCode(code)) {
    case ControlCode::NoFlowControl:
      return FlowControl::None;
    case ControlCode::XonXoffFlowControl:
      return FlowControl::XonXoff;
    case ControlCode::HardwareFlowControl:
      return FlowControl::Hardware;
    default:
      return std::nullopt;
  }
}

}  // namespace msm::net
