/*
 * Checks characterTime and defaultPacketGap against a table of line settings, then PacketCutter as
 * it splits fed chunks into packets by silence, change of direction, a size cap and lower bounds
 * on start times. Times are written as millisecond offsets from a fixed instant through at() and
 * read back with msFrom(), so expected starts are plain numbers. Each cutter case feeds its
 * chunks, calls finish() to close the open packet, then checks every packet's direction,
 * back-dated start and size, and that the packets joined give back exactly the bytes fed.
 */
#include "core/packets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/directions.h"

using namespace msm;
using msmtest::kRx;
using msmtest::kTx;
using namespace std::chrono;

namespace {

// A fixed instant, not the current time, so every run sees the same clock values and msFrom()
// gives exact offsets.
const PacketTime t0 = PacketTime(seconds(1'700'000'000));
PacketTime at(double ms) {
  // Converting a fractional millisecond count to the clock's own duration lets cases use times
  // like 8.34 or 0.5 ms.
  return t0 + duration_cast<PacketClock::duration>(duration<double, std::milli>(ms));
}
double msFrom(PacketTime t) { return duration<double, std::milli>(t - t0).count(); }

// 8N1 and 8E1 character times at the speeds the cases use.
const nanoseconds k9600 = characterTime(9600, 8, false, 2);
// 86,805 ns a character; 3.5 of them is about 0.3 ms, which is why the cases at this speed use the
// 1 ms floor as their gap.
const nanoseconds k115200 = characterTime(115200, 8, false, 2);
// Parity adds a bit: eleven bits at 19200 Bd give 572,916 ns.
const nanoseconds k19200e = characterTime(19200, 8, true, 2);

}  // namespace

TEST(CharacterTime, BitsOfEachSettingCount) {
  struct Case {
    const char* name;
    int64_t baud;
    int dataBits;
    bool parity;
    // Stop bits counted in halves: 2 is one stop bit, 3 one and a half, 4 two.
    int stopHalves;
    int64_t characterNs;
    int64_t gapNs;
  };
  // Worked row: 10 bits / 9600 Bd = 1,041,666.67 ns, kept as 1,041,666, and the gap is 3.5 ×
  // 1,041,666 = 3,645,831 ns. Gaps below 1 ms are raised to 1 ms, and a zero or negative speed
  // gives no character time and just that 1 ms.
  const Case cases[] = {
      {"9600 8N1: ten bits", 9600, 8, false, 2, 1'041'666, 3'645'831},
      {"19200 8E1: eleven bits", 19200, 8, true, 2, 572'916, 2'005'206},
      {"9600 7E2: eleven bits", 9600, 7, true, 4, 1'145'833, 4'010'415},
      {"9600 8N1.5: ten and a half", 9600, 8, false, 3, 1'093'750, 3'828'125},
      {"300 5N1: seven bits, a slow line", 300, 5, false, 2, 23'333'333, 81'666'665},
      {"115200 8N1: the gap stays at 1 ms", 115200, 8, false, 2, 86'805, 1'000'000},
      {"19200 8N1: just above 1 ms", 19200, 8, false, 2, 520'833, 1'822'915},
      {"no speed: no line time", 0, 8, false, 2, 0, 1'000'000},
      {"a negative speed likewise", -9600, 8, false, 2, 0, 1'000'000},
  };
  for (const Case& c : cases) {
    const nanoseconds t = characterTime(c.baud, c.dataBits, c.parity, c.stopHalves);
    EXPECT_EQ(t.count(), c.characterNs) << c.name;
    EXPECT_EQ(defaultPacketGap(t).count(), c.gapNs) << c.name;
  }
}

TEST(PacketCutter, CutsByGapsDirectionsAndSpeeds) {
  struct Chunk {
    Direction direction;
    int size;
    double firstMs, lastMs;  // when its first and last pieces passed
  };
  struct Cut {
    Direction direction;
    double atMs;  // its first byte
    size_t size;
  };
  struct Case {
    const char* name;
    nanoseconds gap, character;
    std::vector<Chunk> chunks;
    std::vector<Cut> packets;  // after the last chunk, the open one completed
  };
  // 3,645,831 ns: the 4 ms silence in one case is above it, the 3 ms one below.
  const nanoseconds gap9600 = defaultPacketGap(k9600);
  // A start is the last piece's time less the chunk's size in character times, e.g. 15 bytes at 16
  // ms start at 16 − 15 × 1.041666 = 0.375 ms. With no character time, as in the pty cases, a
  // packet starts at its first chunk's own time.
  const std::vector<Case> cases = {
      {"a pty: chunks within the gap join",
       1ms,
       {},
       {{kTx, 3, 0, 0}, {kTx, 2, 0.5, 0.5}, {kTx, 1, 1.4, 1.4}},
       {{kTx, 0, 6}}},
      {"a pty: a silence of exactly the gap cuts",
       1ms,
       {},
       {{kTx, 3, 0, 0}, {kTx, 2, 1, 1}},
       {{kTx, 0, 3}, {kTx, 1, 2}}},
      {"a change of direction cuts without a silence",
       1ms,
       {},
       {{kTx, 8, 0, 0}, {kRx, 5, 0, 0}, {kRx, 2, 0.1, 0.1}, {kTx, 1, 0.2, 0.2}},
       {{kTx, 0, 8}, {kRx, 0, 7}, {kTx, 0.2, 1}}},
      {"9600 8N1: pieces as an adapter hands them on, every 16 ms, one frame",
       gap9600,
       k9600,
       {{kRx, 15, 16, 16}, {kRx, 15, 32, 32}, {kRx, 10, 42.5, 42.5}},
       {{kRx, 16 - 15 * 1.041666, 40}}},
      {"9600 8N1: two frames 4 ms apart on the line are two packets",
       gap9600,
       k9600,
       {{kRx, 8, 8.34, 8.34}, {kRx, 8, 8.34 + 4 + 8.34, 8.34 + 4 + 8.34}},
       {{kRx, 8.34 - 8 * 1.041666, 8}, {kRx, 20.68 - 8 * 1.041666, 8}}},
      {"9600 8N1: 3 ms apart is one frame (below 3.5 characters)",
       gap9600,
       k9600,
       {{kRx, 8, 8.34, 8.34}, {kRx, 8, 8.34 + 3 + 8.34, 8.34 + 3 + 8.34}},
       {{kRx, 8.34 - 8 * 1.041666, 16}}},
      {"115200 8N1: the 1 ms floor; 0.8 ms of silence joins, 1.3 ms cuts",
       1ms,
       k115200,
       {{kTx, 8, 1, 1}, {kTx, 8, 2.5, 2.5}, {kTx, 8, 4.5, 4.5}},
       {{kTx, 1 - 8 * 0.086805, 16}, {kTx, 4.5 - 8 * 0.086805, 8}}},
      {"19200 8E1: a query and its answer",
       defaultPacketGap(k19200e),
       k19200e,
       {{kTx, 8, 4.6, 4.6}, {kRx, 7, 4.6 + 20 + 4.01, 4.6 + 20 + 4.01}},
       {{kTx, 4.6 - 8 * 0.572916, 8}, {kRx, 28.61 - 7 * 0.572916, 7}}},
      {"faster than the line: an answer never starts before the query ended",
       gap9600,
       k9600,
       {{kTx, 8, 0, 0}, {kRx, 8, 1, 1}},
       {{kTx, -8 * 1.041666, 8}, {kRx, 0, 8}}},
      {"a chunk of several pieces: its first byte is no later than its first piece",
       gap9600,
       k9600,
       {{kRx, 2, 10, 30}},
       {{kRx, 10, 2}}},
      {"a clock stepped back: the silence counts as none",
       1ms,
       {},
       {{kTx, 2, 5, 5}, {kTx, 2, 2, 2}},
       {{kTx, 5, 4}}},
  };
  for (const Case& c : cases) {
    PacketCutter cutter(c.gap, c.character);
    std::vector<Packet> done;
    std::string bytes;
    for (const Chunk& chunk : c.chunks) {
      // Each chunk is one letter picked by how many bytes came before, so the joined check below
      // catches chunks reordered, lost or repeated.
      const std::string piece(size_t(chunk.size), char('a' + bytes.size() % 26));
      bytes += piece;
      // First and last piece times go in separately: the several-pieces case expects 10 ms, the
      // first piece, rather than 30 − 2 × 1.04.
      cutter.feed(chunk.direction, piece, at(chunk.firstMs), at(chunk.lastMs), done);
    }
    // Without finish() the last expected packet would stay open and be missing from done.
    cutter.finish(done);
    ASSERT_EQ(done.size(), c.packets.size()) << c.name;
    std::string joined;
    for (size_t i = 0; i < done.size(); ++i) {
      EXPECT_EQ(done[i].direction, c.packets[i].direction) << c.name << ", packet " << i;
      EXPECT_NEAR(msFrom(done[i].at), c.packets[i].atMs, 0.001) << c.name << ", packet " << i;
      EXPECT_EQ(done[i].bytes.size(), c.packets[i].size) << c.name << ", packet " << i;
      // A start never after its own end, and starts never going backwards, even where back-dating
      // would reach before the previous packet.
      EXPECT_LE(done[i].at, done[i].end) << c.name << ", packet " << i;
      if (i > 0) {
        EXPECT_LE(done[i - 1].at, done[i].at) << c.name << ", packet " << i;
      }
      joined += done[i].bytes;
    }
    EXPECT_EQ(joined, bytes) << c.name << ": every byte once, in order";
  }
}

TEST(PacketCutter, QuietLineCompletesTheOpenPacket) {
  PacketCutter cutter(2ms, {});
  std::vector<Packet> done;
  // With no packet open, quietAt() is empty and flush() completes nothing.
  EXPECT_FALSE(cutter.quietAt()) << "nothing open, nothing to wait for";
  EXPECT_FALSE(cutter.flush(at(100), done));

  cutter.feed(kRx, "OK", at(10), done);
  ASSERT_TRUE(cutter.quietAt());
  // Last byte at 10 ms plus the 2 ms gap.
  EXPECT_NEAR(msFrom(*cutter.quietAt()), 12, 0.001);
  // flush() completes only once the given time reaches quietAt(); 11.9 ms is short of 12.
  EXPECT_FALSE(cutter.flush(at(11.9), done)) << "not yet a whole gap";
  EXPECT_TRUE(done.empty());

  cutter.feed(kRx, "!", at(11.5), done);
  EXPECT_NEAR(msFrom(*cutter.quietAt()), 13.5, 0.001) << "a chunk within the gap moves the end";
  // Exactly quietAt() is enough, just as a silence of exactly the gap cuts.
  EXPECT_TRUE(cutter.flush(at(13.5), done));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].bytes, "OK!");
  // end is the time of the last chunk, not of the flush.
  EXPECT_NEAR(msFrom(done[0].end), 11.5, 0.001);
  EXPECT_FALSE(cutter.open());
  EXPECT_FALSE(cutter.quietAt());

  // Fed after the flush, even within the gap of the last byte: a new packet.
  cutter.feed(kRx, "?", at(13.6), done);
  cutter.finish(done);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].bytes, "?");
}

TEST(PacketCutter, LongRunsAreCutAtTheMostAndKeepTheirLineTimes) {
  // At 1 ms a character (about 10 kBd), 10 bytes that ended at 100 ms.
  PacketCutter cutter(5ms, 1ms, 4);
  std::vector<Packet> done;
  // 10 bytes at 1 ms each ending at 100 ms start at 90; the cap of 4 cuts at 94 and 98 ms, each
  // part keeping the line times of its own bytes.
  cutter.feed(kTx, "0123456789", at(100), done);
  ASSERT_EQ(done.size(), 2u) << "the last part stays open";
  cutter.finish(done);
  ASSERT_EQ(done.size(), 3u);
  const char* parts[] = {"0123", "4567", "89"};
  const double starts[] = {90, 94, 98}, ends[] = {94, 98, 100};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(done[i].bytes, parts[i]);
    EXPECT_NEAR(msFrom(done[i].at), starts[i], 0.001) << i;
    EXPECT_NEAR(msFrom(done[i].end), ends[i], 0.001) << i;
  }

  // The default most fits a pcap record: a flood of one direction never
  // grows one packet without end.
  PacketCutter flood(1ms, {});
  std::vector<Packet> out;
  const std::string chunk(4096, 'x');
  // Chunks 0.01 ms apart never leave a 1 ms silence, so only the size cap cuts this stream.
  for (int i = 0; i < 40; ++i) flood.feed(kRx, chunk, at(i * 0.01), out);
  flood.finish(out);
  size_t total = 0;
  for (const Packet& p : out) {
    EXPECT_LE(p.bytes.size(), kPacketMost);
    total += p.bytes.size();
  }
  EXPECT_EQ(total, 40u * 4096);
  // Ceiling division: every packet full but possibly the last.
  EXPECT_EQ(out.size(), (40u * 4096 + kPacketMost - 1) / kPacketMost);
}

TEST(PacketCutter, AnEventBetweenPacketsKeepsTheirTimesAroundIt) {
  // At 1 ms a character, 5 bytes that passed 2 ms after an event would
  // otherwise be taken to have started before it.
  PacketCutter cutter(10ms, 1ms);
  std::vector<Packet> done;
  cutter.feed(kRx, "ab", at(0), done);
  cutter.finish(done);
  // notBefore() bounds the next start from below: "hello" back-dated 5 ms from 12 ms would start
  // at 7 and is raised to 10.
  cutter.notBefore(at(10));
  cutter.feed(kTx, "hello", at(12), done);
  cutter.finish(done);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_NEAR(msFrom(done[1].at), 10, 0.001);

  PacketCutter fresh(10ms, 1ms);
  fresh.notBefore(at(10));
  fresh.feed(kTx, "hello", at(12), done);
  fresh.finish(done);
  EXPECT_NEAR(msFrom(done[2].at), 10, 0.001) << "before anything was fed too";
}

TEST(PacketCutter, GapChangesApplyFromTheNextChunk) {
  PacketCutter cutter(1ms, {});
  std::vector<Packet> done;
  cutter.feed(kTx, "a", at(0), done);
  // setGap() between feeds changes only how the next chunk is judged; "a" is still open when "b"
  // arrives.
  cutter.setGap(10ms);
  cutter.feed(kTx, "b", at(5), done);  // 5 ms: within the new gap
  cutter.setGap(1ms);
  cutter.feed(kTx, "c", at(7), done);  // 2 ms: beyond the new one
  cutter.finish(done);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].bytes, "ab");
  EXPECT_EQ(done[1].bytes, "c");
}
