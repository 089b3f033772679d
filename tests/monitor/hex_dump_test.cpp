/*
 * Checks the text of a hex dump block: a header line giving time, direction and byte count, then
 * data lines of up to 16 bytes. Each data line has an offset, hex pairs with a gap after eight,
 * and a character column where non-printable bytes become dots. hexColumn and charColumn give each
 * byte's cell positions so views can mark them, and offsetDigits and lineCount size the block.
 */
#include "monitor/hex_dump.h"

#include <gtest/gtest.h>

#include "support/directions.h"

using namespace msm;
using msmtest::kRx;
using msmtest::kTx;

namespace {

TEST(HexDump, HeaderTellsTimeDirectionAndLength) {
  EXPECT_EQ(hexdump::header("12:03:45.123", kTx, 8), "12:03:45.123  TX  8 bytes");
  // "byte" is singular only for 1; 0 takes the plural.
  EXPECT_EQ(hexdump::header("00:00:00.000", kRx, 1), "00:00:00.000  RX  1 byte");
  EXPECT_EQ(hexdump::header("23:59:59.999", kRx, 0), "23:59:59.999  RX  0 bytes");
}

TEST(HexDump, LinesShowHexAndPrintableCharacters) {
  const struct {
    const char* name;
    std::string bytes;
    uint64_t offset;
    int digits;
    std::string hex;
    std::string chars;
  } cases[] = {
      {"a Modbus query", std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8), 0, 4,
       "  0000  01 03 00 00 00 0A C5 CD", "........"},
      {"a full line, gap after eight", "0123456789ABCDEF", 0x10, 4,
       "  0010  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46", "0123456789ABCDEF"},
      {"controls, DEL and high bytes are dots", std::string("a\r\n\x7F\x80\xFF~ ", 8), 0, 4,
       "  0000  61 0D 0A 7F 80 FF 7E 20", "a.....~ "},
      {"wide offsets", "Z", 0x12340, 5, "  12340  5A", "Z"},
  };
  for (const auto& c : cases) {
    // The characters stand in one column whatever the line holds.
    const size_t column = hexdump::charColumn(0, c.digits);
    ASSERT_LT(c.hex.size(), column) << c.name;
    const std::string expected = c.hex + std::string(column - c.hex.size(), ' ') + c.chars;
    EXPECT_EQ(hexdump::line(c.bytes, c.offset, c.digits), expected) << c.name;
  }
}

TEST(HexDump, ColumnsPointAtEachBytesCells) {
  const std::string bytes = "0123456789abcdef";
  const std::string line = hexdump::line(bytes, 0, 4);
  for (size_t i = 0; i < 16; ++i) {
    // Builds the expected two upper-case hex digits of byte i.
    const char hex[3] = {"0123456789ABCDEF"[uint8_t(bytes[i]) >> 4], "0123456789ABCDEF"[bytes[i] & 0xF], 0};
    EXPECT_EQ(line.substr(hexdump::hexColumn(i, 4), 2), hex) << i;
    EXPECT_EQ(line[hexdump::charColumn(i, 4)], bytes[i]) << i;
  }
}

TEST(HexDump, OffsetsWidenWithThePacket) {
  EXPECT_EQ(hexdump::offsetDigits(0), 4);
  EXPECT_EQ(hexdump::offsetDigits(0x10000), 4);  // its last offset is FFFF
  // One more byte makes the last offset 10000, which needs five digits.
  EXPECT_EQ(hexdump::offsetDigits(0x10001), 5);
  EXPECT_EQ(hexdump::lineCount(0), 0u);
  EXPECT_EQ(hexdump::lineCount(16), 1u);
  // 16 bytes per line: 17 bytes need 2 lines, and no bytes need none.
  EXPECT_EQ(hexdump::lineCount(17), 2u);
}

}  // namespace
