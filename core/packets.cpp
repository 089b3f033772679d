#include "core/packets.h"

#include <algorithm>

namespace msm {

using std::chrono::nanoseconds;

nanoseconds characterTime(int64_t baud, int dataBits, bool parity, int stopHalves) {
  if (baud <= 0) return {};
  // Bits in halves, so one and a half stop bits stay exact.
  const int64_t halves = 2 * (1 + int64_t(dataBits) + (parity ? 1 : 0)) + stopHalves;
  return nanoseconds(halves * 500'000'000LL / baud);
}

nanoseconds defaultPacketGap(nanoseconds characterTime) {
  return std::max<nanoseconds>(characterTime * 7 / 2, std::chrono::milliseconds(1));
}

PacketCutter::PacketCutter(nanoseconds gap, nanoseconds characterTime, size_t most)
    : gap_(gap), characterTime_(characterTime), most_(std::max<size_t>(most, 1)) {}

void PacketCutter::feed(Direction direction, std::string_view bytes, PacketTime first, PacketTime last,
                        std::vector<Packet>& done) {
  if (bytes.empty()) return;
  last = std::max(first, last);
  // Its first byte's arrival: as long before its end as its bytes take on
  // the line, within what is known for sure.
  PacketTime start = last - lineTime(bytes.size());
  start = std::min(start, first);
  if (fedAny_) start = std::max(start, lastEnd_);
  // A clock stepped back does not make a packet end before it began.
  last = std::max(last, start);
  fedAny_ = true;
  lastEnd_ = std::max(lastEnd_, last);

  if (open_ && (packet_.direction != direction || start - packet_.end >= gap_)) finish(done);
  for (size_t taken = 0; taken < bytes.size();) {
    if (open_ && packet_.bytes.size() >= most_) finish(done);
    if (!open_) {
      open_ = true;
      packet_.direction = direction;
      // A packet cut by its length starts where those bytes went on the line.
      packet_.at = std::min(last, start + lineTime(taken));
      packet_.bytes.clear();
    }
    const size_t piece = std::min(bytes.size() - taken, most_ - packet_.bytes.size());
    packet_.bytes.append(bytes.data() + taken, piece);
    taken += piece;
    packet_.end = taken == bytes.size() ? last : std::min(last, start + lineTime(taken));
  }
}

PacketClock::duration PacketCutter::lineTime(size_t bytes) const {
  return std::chrono::duration_cast<PacketClock::duration>(characterTime_ * int64_t(bytes));
}

bool PacketCutter::flush(PacketTime now, std::vector<Packet>& done) {
  if (!open_ || now - packet_.end < gap_) return false;
  finish(done);
  return true;
}

void PacketCutter::finish(std::vector<Packet>& done) {
  if (!open_) return;
  open_ = false;
  done.push_back(std::move(packet_));
  packet_ = Packet();
}

void PacketCutter::notBefore(PacketTime t) {
  lastEnd_ = fedAny_ ? std::max(lastEnd_, t) : t;
  fedAny_ = true;
}

std::optional<PacketTime> PacketCutter::quietAt() const {
  if (!open_) return std::nullopt;
  return packet_.end + std::chrono::duration_cast<PacketClock::duration>(gap_);
}

}  // namespace msm
