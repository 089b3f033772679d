#include "core/packet_stream.h"

#include <algorithm>

namespace msm {

namespace {

// Chunks reach the main thread a little after they passed; the quiet line
// is checked that much later, so a chunk on its way is not taken for
// silence.
constexpr auto kDeliveryMargin = std::chrono::milliseconds(10);

}  // namespace

PacketStream::PacketStream(Engine& engine, QObject* parent) : QObject(parent), engine_(engine) {
  quiet_.setSingleShot(true);
  quiet_.setTimerType(Qt::PreciseTimer);
  connect(&quiet_, &QTimer::timeout, this, &PacketStream::onQuiet);
  connect(&engine_, &Engine::recorded, this, &PacketStream::onRecorded);
}

void PacketStream::onRecorded(const RecordedBatch& batch) {
  for (const RecordedChunk& chunk : batch.chunks) {
    cutter_.setGap(chunk.settings->packetGap);
    cutter_.setCharacterTime(chunk.settings->characterTime);
    cutter_.feed(chunk.direction, batch.bytes(chunk), chunk.passedAt, chunk.lastPassedAt, done_);
  }
  hand();
  armQuiet();
}

void PacketStream::onQuiet() {
  // Whatever passed until now first: it may continue the open packet.
  engine_.recordPassed();
  if (cutter_.flush(PacketClock::now(), done_)) hand();
  armQuiet();
}

PacketTime PacketStream::finish() {
  const PacketTime now = PacketClock::now();
  engine_.recordPassed();
  cutter_.finish(done_);
  cutter_.notBefore(now);
  hand();
  quiet_.stop();
  return now;
}

void PacketStream::armQuiet() {
  const auto quietAt = cutter_.quietAt();
  if (!quietAt) {
    quiet_.stop();
    return;
  }
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*quietAt - PacketClock::now()) + kDeliveryMargin;
  quiet_.start(std::max(wait, std::chrono::milliseconds(0)));
}

void PacketStream::hand() {
  if (done_.empty()) return;
  // Taken out first: a listener may make more packets complete meanwhile.
  std::vector<Packet> ready;
  ready.swap(done_);
  emit packets(ready);
}

}  // namespace msm
