#pragma once
// The hex view's text: a block per packet, a header line (time, direction,
// length), then lines of 16 bytes as hex and as printable characters.
//
//   12:03:45.123  TX  8 bytes
//     0000  01 03 00 00 00 0A C5 CD                           ........
//
// Pure functions: the view draws only the lines in sight, made on demand.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/direction.h"

namespace msm::hexdump {

inline constexpr size_t kBytesPerLine = 16;

// "TX" for bytes bound for the device (from the application), "RX" for
// bytes bound for the application, as the capture labels them.
const char* directionLabel(Direction direction);

// "12:03:45.123  TX  8 bytes"; `time` as wallClockText (core/recorder.h)
// gives it.
std::string header(std::string_view time, Direction direction, uint64_t length);

// Hex digits of the offsets in a packet of this length: 4, more for longer.
int offsetDigits(uint64_t length);

// One line: the offset of its first byte in the packet, up to 16 bytes in
// hex (a wider gap after the eighth), then each byte as itself when it is
// printable ASCII, else '.'. Lines of one packet line up whatever they hold.
std::string line(std::string_view bytes, uint64_t offset, int digits);

// Columns where byte i (0 to 15) of a line stands: its two hex digits, and
// its character.
size_t hexColumn(size_t i, int digits);
size_t charColumn(size_t i, int digits);

// Lines of data for this many bytes.
inline uint64_t lineCount(uint64_t bytes) { return (bytes + kBytesPerLine - 1) / kBytesPerLine; }

}  // namespace msm::hexdump
