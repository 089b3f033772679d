/*
 * Formats the hex view's lines by fixed column arithmetic. line places the offset, the hex pairs
 * and the characters at the positions hexColumn and charColumn compute, so every line of a packet
 * with the same digit count lines up.
 */
#include "monitor/hex_dump.h"

namespace msm::hexdump {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr size_t kIndent = 2;
constexpr size_t kAfterOffset = 2;

}  // namespace

const char* directionLabel(Direction direction) {
  return direction == Direction::ToApplication ? "RX" : "TX";
}

std::string header(std::string_view time, Direction direction, uint64_t length) {
  std::string h(time);
  h += "  ";
  h += directionLabel(direction);
  h += "  " + std::to_string(length) + (length == 1 ? " byte" : " bytes");
  return h;
}

int offsetDigits(uint64_t length) {
  int digits = 4;
  // The last offset is length - 1, rounded down to a line.
  for (uint64_t last = length > 0 ? length - 1 : 0; digits < 16 && (last >> (4 * digits)) != 0;) ++digits;
  return digits;
}

size_t hexColumn(size_t i, int digits) {
  // With 4 digits, byte 0 starts at column 8, byte 7 at column 29 and byte 8 at column 33; the
  // extra blank comes after the eighth byte.
  return kIndent + size_t(digits) + kAfterOffset + 3 * i + (i >= 8 ? 1 : 0);
}

size_t charColumn(size_t i, int digits) { return hexColumn(kBytesPerLine, digits) + 1 + i; }

std::string line(std::string_view bytes, uint64_t offset, int digits) {
  if (bytes.size() > kBytesPerLine) bytes = bytes.substr(0, kBytesPerLine);
  // The line is sized to end just after the last byte's character, so a short last line carries no
  // trailing blanks; the offset digits are written most significant first.
  std::string out(charColumn(bytes.size(), digits), ' ');
  for (int d = 0; d < digits; ++d)
    out[kIndent + size_t(d)] = kDigits[(offset >> (4 * (digits - 1 - d))) & 0xF];
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = uint8_t(bytes[i]);
    out[hexColumn(i, digits)] = kDigits[b >> 4];
    out[hexColumn(i, digits) + 1] = kDigits[b & 0xF];
    out[charColumn(i, digits)] = b >= 0x20 && b < 0x7F ? char(b) : '.';
  }
  return out;
}

}  // namespace msm::hexdump
