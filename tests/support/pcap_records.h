/*
 * Reads a pcap file back the way a reader would and checks it as it goes. The 24-byte file header
 * must match the program's own. Each record's 16-byte header gives a length, stated twice, that
 * covers a 12-byte prefix and then the payload. The prefix repeats the time big-endian, then holds
 * the event, the line states and two zero bytes. Any inconsistency fails the test through gtest
 * expectations, and parsing stops at the first record that cannot be laid out.
 */
#pragma once
// A pcap file read back as a reader would, record by record: anything cut
// short or inconsistent fails the test that reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/pcap.h"

namespace msmtest {

struct PcapRecord {
  int64_t us;  // since the epoch
  msm::SerialEvent event;
  uint8_t lines;
  std::string bytes;
};

inline uint32_t littleEndian32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
inline uint32_t bigEndian32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}

inline std::vector<PcapRecord> parsePcap(const std::string& file) {
  std::vector<PcapRecord> records;
  EXPECT_GE(file.size(), 24u);
  if (file.size() < 24) return records;
  EXPECT_EQ(file.substr(0, 24), msm::pcapFileHeader());
  size_t at = 24;
  while (at < file.size()) {
    EXPECT_GE(file.size() - at, 28u) << "a record cut short at " << at;
    if (file.size() - at < 28) break;
    // A record with 3 payload bytes has length 15, so the next record starts 16 + 15 = 31 bytes
    // on.
    const uint32_t length = littleEndian32(file, at + 8);
    EXPECT_EQ(littleEndian32(file, at + 12), length);
    EXPECT_GE(length, 12u);
    EXPECT_LE(at + 16 + length, file.size()) << "a record cut short at " << at;
    if (at + 16 + length > file.size() || length < 12) break;
    const uint32_t seconds = littleEndian32(file, at), micro = littleEndian32(file, at + 4);
    EXPECT_EQ(bigEndian32(file, at + 16), seconds) << "the record's time is the event's";
    EXPECT_EQ(bigEndian32(file, at + 20), micro);
    EXPECT_EQ(file.substr(at + 26, 2), std::string(2, '\0'));
    records.push_back({int64_t(seconds) * 1'000'000 + micro, msm::SerialEvent(file[at + 24]),
                       uint8_t(file[at + 25]), file.substr(at + 28, length - 12)});
    at += 16 + length;
  }
  return records;
}

}  // namespace msmtest
