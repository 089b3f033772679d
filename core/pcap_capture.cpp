/*
 * Turns the engine's recorded packets and control-line changes into pcap records for a PcapWriter.
 * begin() connects a PacketStream's packets and the engine's line changes and starts a one-second
 * commit timer; close() finishes the open packet, disconnects and closes the writer. The writer's
 * handlers run on its own thread, so they are queued back onto this object's thread before
 * touching problem_ or emitting. lines_ holds the last control-lines byte, stamped on each data
 * record.
 */
#include "core/pcap_capture.h"

namespace msm {

// A line whose value is unknown counts as off: cts on and dtr unknown give 1.
uint8_t pcapLines(const ControlLines& l) {
  uint8_t byte = 0;
  if (l.cts.value_or(false)) byte |= lines::cts;
  if (l.dcd.value_or(false)) byte |= lines::dcd;
  if (l.dsr.value_or(false)) byte |= lines::dsr;
  if (l.rts.value_or(false)) byte |= lines::rts;
  if (l.dtr.value_or(false)) byte |= lines::dtr;
  if (l.ri.value_or(false)) byte |= lines::ring;
  return byte;
}

PcapCapture::PcapCapture(Engine& engine, QObject* parent) : QObject(parent), engine_(engine) {
  // Told on the writer's thread; kept on ours.
  writer_.setProblemHandler([this](const PcapProblem& problem) {
    QMetaObject::invokeMethod(
        this,
        [this, problem] {
          problem_ = problem;
          emit problemChanged();
        },
        Qt::QueuedConnection);
  });
  writer_.setClosedHandler(
      [this] { QMetaObject::invokeMethod(this, &PcapCapture::streamClosed, Qt::QueuedConnection); });
  commitTimer_.setInterval(1000);
  connect(&commitTimer_, &QTimer::timeout, this, &PcapCapture::commit);
}

// The writer first: its thread must not hand anything to a capture that is
// going away.
PcapCapture::~PcapCapture() { close(std::chrono::milliseconds(0)); }

bool PcapCapture::startAt(const std::string& path, bool followLinks, std::string* error) {
  if (!writer_.startAt(path, followLinks, error)) return false;
  begin();
  return true;
}

void PcapCapture::startOn(int fd) {
  writer_.startOn(fd);
  begin();
}

void PcapCapture::begin() {
  // What passed before the start is not this capture's.
  engine_.recordPassed();
  packets_ = std::make_unique<PacketStream>(engine_);
  connect(packets_.get(), &PacketStream::packets, this, &PcapCapture::onPackets);
  connect(&engine_, &Engine::controlLinesChanged, this, &PcapCapture::onControlLines);
  lines_ = pcapLines(engine_.controlLines());
  // A failure reported during an earlier capture is not carried into this one.
  problem_ = PcapProblem();
  commitTimer_.start();
}

void PcapCapture::commit() { writer_.commit(); }

bool PcapCapture::close(std::chrono::milliseconds patience) {
  // A capture never started has nothing to finish, so this returns true at once.
  if (!writer_.isOpen()) return true;
  if (packets_) packets_->finish();
  packets_.reset();
  disconnect(&engine_, &Engine::controlLinesChanged, this, &PcapCapture::onControlLines);
  commitTimer_.stop();
  return writer_.close(patience);
}

void PcapCapture::onPackets(const std::vector<Packet>& packets) {
  records_.clear();
  for (const Packet& p : packets)
    appendPcapRecord(records_, p.at,
                     p.direction == Direction::ToApplication ? SerialEvent::DataRx : SerialEvent::DataTx,
                     lines_, p.bytes);
  writer_.write(std::move(records_), packets.size());
  // A moved-from string's contents are unspecified, so it is reset before the next batch reuses
  // it.
  records_ = std::string();
}

void PcapCapture::onControlLines() {
  const uint8_t now = pcapLines(engine_.controlLines());
  // A change that leaves the byte the same writes nothing: an unknown line becoming known as off,
  // for example.
  if (now == lines_) return;
  // The packet that was open went with the lines before the change.
  const PacketTime at = packets_->finish();
  lines_ = now;
  std::string record;
  appendPcapRecord(record, at, SerialEvent::StatusChange, lines_, {});
  writer_.write(std::move(record), 1);
}

}  // namespace msm
