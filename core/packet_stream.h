#pragma once
// The engine's recorded chunks cut into packets (core/packets.h) as they
// are recorded, with the gap and line speed each chunk passed with. The
// last packet of a burst is complete once the line has been quiet for the
// gap: a timer waits for that, and runs only while a packet is open.
//
// Main thread, like the engine's signals.
#include <QObject>
#include <QTimer>
#include <vector>

#include "core/engine.h"
#include "core/packets.h"

namespace msm {

class PacketStream : public QObject {
  Q_OBJECT
 public:
  explicit PacketStream(Engine& engine, QObject* parent = nullptr);

  // Completes the open packet now, with what passed until now (a change of
  // the control lines, the end of a capture). Returns that moment: later
  // packets start no earlier.
  PacketTime finish();
  bool open() const { return cutter_.open(); }

 signals:
  // Packets completed, in order.
  void packets(const std::vector<msm::Packet>& packets);

 private:
  void onRecorded(const RecordedBatch& batch);
  void onQuiet();
  void armQuiet();
  void hand();

  Engine& engine_;
  PacketCutter cutter_;
  QTimer quiet_;
  std::vector<Packet> done_;
};

}  // namespace msm
