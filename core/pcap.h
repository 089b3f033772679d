#pragma once
// The conversation as a pcap file Wireshark reads: link type 250 (RTAC
// serial), each record a 12-byte event header (its time, what happened, the
// control lines) and the bytes of one packet. Written by a thread of its
// own, like the text capture: a stalled disk or a reader that stopped
// reading a pipe never holds up the thread that records.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace msm {

// The event of a record, as Wireshark names them.
enum class SerialEvent : uint8_t {
  StatusChange = 0,  // the control lines changed
  DataTx = 1,        // a packet bound for the device
  DataRx = 2,        // a packet bound for the application
  DataLost = 5,      // records were dropped before this one
};

// The control lines byte: the lines that are on. A line whose state is not
// known is off.
namespace lines {
constexpr uint8_t cts = 1, dcd = 2, dsr = 4, rts = 8, dtr = 16, ring = 32;
}

// The file header: little-endian, version 2.4, link type 250.
std::string pcapFileHeader();
// Appends one record: its time, event, control lines and bytes (at most
// 65523 of them).
void appendPcapRecord(std::string& out, std::chrono::system_clock::time_point at, SerialEvent event,
                      uint8_t controlLines, std::string_view bytes);

// What stands behind a pcap that cannot be written, for the owner to show.
struct PcapProblem {
  bool failing = false;  // writes fail now
  std::string reason;    // the system's message
  uint64_t lostRecords = 0;
};

// Up to this much waits for a slow output; beyond it, records are dropped
// (whole) and a "data lost" event marks the place once writing goes on.
constexpr size_t kPcapBacklog = 8u << 20;

class PcapWriter {
 public:
  PcapWriter();
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // A new file at path (an old file there is replaced), header first.
  // followLinks: a path the user typed on the command line may be a link or
  // a FIFO (Wireshark reading at its other end); a name in the working
  // folder is written only as a regular file of its own, never blocking.
  bool startAt(const std::string& path, bool followLinks, std::string* error);
  // A stream that is not ours to close (standard output); header first.
  void startOn(int fd);

  // Queues whole records (`count` of them) and their times' end.
  void write(std::string records, uint64_t count);
  // What is written reaches the disk (a file; nothing for a stream).
  void commit();
  // Writes what waits and closes; a stream's reader that makes no progress
  // for `patience` is given up. True when everything was written.
  bool close(std::chrono::milliseconds patience = std::chrono::seconds(1));

  bool isOpen() const { return open_; }
  const std::string& path() const { return path_; }

  // Called on the writer's thread: hand the news over to the owner's.
  // `problem` when writing fails and again when it works once more;
  // `closed` when a stream's reader went away (EPIPE).
  void setProblemHandler(std::function<void(const PcapProblem&)> handler);
  void setClosedHandler(std::function<void()> handler);

  // The call that writes, ::write unless a test puts one that fails or
  // stalls in its place. Set it before starting.
  using WriteCall = std::function<ssize_t(int fd, const void* bytes, size_t size)>;
  void setWriteCall(WriteCall call) { writeCall_ = std::move(call); }

 private:
  void begin(int fd, bool ownsFd);
  void run();
  bool writeOut(std::unique_lock<std::mutex>& lock);

  bool open_ = false;
  std::string path_;
  WriteCall writeCall_;

  // Shared with the writer thread.
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::string queued_;  // whole records not yet taken by the writer
  uint64_t queuedRecords_ = 0;
  uint64_t dropped_ = 0;  // records dropped since the last "data lost" mark
  uint64_t lostTotal_ = 0;
  bool syncWanted_ = false;
  bool quit_ = false;
  bool busy_ = false;
  bool gone_ = false;  // the reader went away or the file cannot be written
  std::function<void(const PcapProblem&)> problemHandler_;
  std::function<void()> closedHandler_;
  std::thread thread_;

  // The writer's own.
  int fd_ = -1;
  bool ownsFd_ = false;
  bool regular_ = false;
  off_t good_ = 0;  // a regular file's length up to its last whole record
  bool failing_ = false;
};

}  // namespace msm
