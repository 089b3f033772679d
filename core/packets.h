#pragma once
// Packets: the conversation cut where the line fell silent. Chunks of one
// direction that follow each other within the gap form one packet; a change
// of direction ends one. Protocols such as Modbus RTU frame their messages
// by such silences (3.5 character times), so a packet is one message.
//
// Pure and single-threaded: it is fed what was already recorded, never
// anything on the way to a port, so it cannot delay the forwarding.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/direction.h"

namespace msm {

using PacketClock = std::chrono::system_clock;
using PacketTime = PacketClock::time_point;

struct Packet {
  Direction direction = Direction::ToApplication;
  PacketTime at;   // when its first byte arrived
  PacketTime end;  // when its last byte had arrived
  std::string bytes;
};

// The longest packet: with a 12-byte header it fits a pcap record of
// 65535 bytes. A longer run without a gap goes on in a new packet.
constexpr size_t kPacketMost = 65535 - 12;

// The time one character takes on the line: a start bit, the data bits, a
// parity bit unless there is none, the stop bits (stopHalves: 2 for one,
// 3 for one and a half, 4 for two). Zero when the speed is not positive.
std::chrono::nanoseconds characterTime(int64_t baud, int dataBits, bool parity, int stopHalves);

// 3.5 character times, never below 1 ms.
std::chrono::nanoseconds defaultPacketGap(std::chrono::nanoseconds characterTime);

class PacketCutter {
 public:
  // characterTime: the line's time per byte (0 where there is no line speed).
  explicit PacketCutter(std::chrono::nanoseconds gap = std::chrono::milliseconds(1),
                        std::chrono::nanoseconds characterTime = {}, size_t most = kPacketMost);

  // Both apply from the next chunk on.
  void setGap(std::chrono::nanoseconds gap) { gap_ = gap; }
  std::chrono::nanoseconds gap() const { return gap_; }
  void setCharacterTime(std::chrono::nanoseconds t) { characterTime_ = t; }

  // A chunk going in direction whose bytes passed between `first` (the first of them) and `last` (the last).
  // A chunk passes once its bytes have arrived, and on a line they arrive
  // one character time apart: its first byte is taken to have come that
  // long before, but never before the chunk fed before it ended, nor after
  // it passed itself. The silence before it decides whether it continues
  // the open packet. Packets it completes are appended to `done`.
  void feed(Direction direction, std::string_view bytes, PacketTime first, PacketTime last,
            std::vector<Packet>& done);
  void feed(Direction direction, std::string_view bytes, PacketTime at, std::vector<Packet>& done) {
    feed(direction, bytes, at, at, done);
  }

  // The line has been quiet until `now`: the open packet is complete when
  // a whole gap has passed since its last byte. True when it was.
  bool flush(PacketTime now, std::vector<Packet>& done);
  // Completes the open packet whatever the time (the end of a run).
  void finish(std::vector<Packet>& done);
  // Nothing fed from now on is taken to have started before `t`: an event
  // recorded at t (a change of the control lines) stays between the
  // packets before and after it.
  void notBefore(PacketTime t);

  bool open() const { return open_; }
  // When flush() would complete the open packet; none when none is open.
  std::optional<PacketTime> quietAt() const;

 private:
  PacketClock::duration lineTime(size_t bytes) const;

  std::chrono::nanoseconds gap_;
  std::chrono::nanoseconds characterTime_;
  size_t most_;
  bool open_ = false;
  Packet packet_;
  bool fedAny_ = false;
  PacketTime lastEnd_;  // end of the chunk fed last, in either direction
};

}  // namespace msm
