#pragma once
// A pcap capture of the engine's conversation: each packet (core/packets.h)
// a record with its direction and the control lines as known then, each
// change of the control lines a status record, written by a PcapWriter.
// It is fed what was recorded, so it never holds up the forwarding.
//
// Main thread, like the engine's signals.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/packet_stream.h"
#include "core/pcap.h"

namespace msm {

// The control lines byte of a record for what is known of them.
uint8_t pcapLines(const ControlLines& lines);

class PcapCapture : public QObject {
  Q_OBJECT
 public:
  explicit PcapCapture(Engine& engine, QObject* parent = nullptr);
  ~PcapCapture() override;

  // See PcapWriter::startAt and startOn. Committed every second from then
  // on: a run that is killed leaves a file that reads up to then.
  bool startAt(const std::string& path, bool followLinks, std::string* error);
  void startOn(int fd);
  void commit();
  // Completes the open packet with what passed, writes everything and
  // closes; a stream's reader is waited for while it keeps reading.
  bool close(std::chrono::milliseconds patience = std::chrono::seconds(1));

  bool isOpen() const { return writer_.isOpen(); }
  const std::string& path() const { return writer_.path(); }
  const PcapProblem& problem() const { return problem_; }

  // For tests: the writer's call that writes.
  void setWriteCall(PcapWriter::WriteCall call) { writer_.setWriteCall(std::move(call)); }

 signals:
  void problemChanged();
  // A stream's reader went away.
  void streamClosed();

 private:
  void begin();
  void onPackets(const std::vector<Packet>& packets);
  void onControlLines();

  Engine& engine_;
  PcapWriter writer_;
  std::unique_ptr<PacketStream> packets_;
  uint8_t lines_ = 0;
  PcapProblem problem_;
  QTimer commitTimer_;
  std::string records_;
};

}  // namespace msm
