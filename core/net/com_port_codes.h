#pragma once
// The codes of the telnet COM-PORT-OPTION (RFC 2217) and their mapping onto
// the line settings the rest of the program speaks: the parity and stop-bits
// indexes of the virtual port's events and the letters of the device
// settings text.
#include <cstdint>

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
enum class Parity : uint8_t { Request = 0, None = 1, Odd = 2, Even = 3, Mark = 4, Space = 5 };
enum class StopSize : uint8_t { Request = 0, One = 1, Two = 2, OneAndHalf = 3 };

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

struct LineSettings {
  uint32_t baudRate = 9600;
  uint8_t dataSize = 8;
  Parity parity = Parity::None;
  StopSize stopSize = StopSize::One;
  bool operator==(const LineSettings& o) const {
    return baudRate == o.baudRate && dataSize == o.dataSize && parity == o.parity && stopSize == o.stopSize;
  }
  bool operator!=(const LineSettings& o) const { return !(*this == o); }
};

inline bool isParity(uint8_t v) { return v >= 1 && v <= 5; }
inline bool isStopSize(uint8_t v) { return v >= 1 && v <= 3; }
inline bool isDataSize(uint8_t v) { return v >= 5 && v <= 8; }

// The virtual port's events count parity 0..4 as none, odd, even, mark,
// space and stop bits 0, 1, 2 as 1, 1.5, 2.
inline int parityIndexOf(Parity p) { return isParity(uint8_t(p)) ? int(p) - 1 : -1; }
inline Parity parityOfIndex(int index) {
  return index >= 0 && index <= 4 ? Parity(index + 1) : Parity::Request;
}
inline int stopBitsIndexOf(StopSize s) {
  switch (s) {
    case StopSize::One:
      return 0;
    case StopSize::OneAndHalf:
      return 1;
    case StopSize::Two:
      return 2;
    default:
      return -1;
  }
}
inline StopSize stopSizeOfIndex(int index) {
  switch (index) {
    case 0:
      return StopSize::One;
    case 1:
      return StopSize::OneAndHalf;
    case 2:
      return StopSize::Two;
    default:
      return StopSize::Request;
  }
}

// The device settings text names parity by its first letter.
inline char parityLetterOf(Parity p) {
  switch (p) {
    case Parity::None:
      return 'N';
    case Parity::Odd:
      return 'O';
    case Parity::Even:
      return 'E';
    case Parity::Mark:
      return 'M';
    case Parity::Space:
      return 'S';
    default:
      return '\0';
  }
}
inline Parity parityOfLetter(char letter) {
  switch (letter) {
    case 'N':
    case 'n':
      return Parity::None;
    case 'O':
    case 'o':
      return Parity::Odd;
    case 'E':
    case 'e':
      return Parity::Even;
    case 'M':
    case 'm':
      return Parity::Mark;
    case 'S':
    case 's':
      return Parity::Space;
    default:
      return Parity::Request;
  }
}

}  // namespace msm::net
