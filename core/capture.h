#pragma once
// The capture file: one stream held open while a capture runs, committed to
// disk every second, and ended with the closing lines. The writing itself is
// done by a thread of its own: a disk that stalls (the system throttling
// writers of dirty pages) must never stall the thread that forwards traffic,
// or a serial line without flow control would overrun.
#include <QDateTime>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/recorder.h"

namespace msm {

// What the owner learns when the capture stops keeping every record, and
// again when it keeps them once more.
struct CaptureFailure {
  bool failing = false;      // records are not written now; false once they are again
  std::string reason;        // the system's message, such as "No space left on device"
  std::string path;          // the file that could not be written
  uint64_t lostRecords = 0;  // records of this capture that never reached a file
};

// What a capture may hold in memory: records handed over and not yet
// written, rendered or not. A file slower than the traffic (a stalled NFS
// mount, an SD card, a network device flooding at 100 MB/s) fills it within
// seconds; a commit that stalls the disk for a second or two at the fastest
// serial speeds does not. At the bound whole records are dropped, never the
// forwarding held back: the capture box turns red, and once there is room
// again a line in the file says how many records are missing, between which
// times and why. A record that cannot be written is never left cut in the
// file: the file is cut back to the end of the last whole record, so the
// next one starts on a fresh line; while writes fail, the records wait
// within the same bound and each commit tries again.
constexpr size_t kCaptureBacklog = 32u << 20;
// The reason a gap gives when the file took what it was given, only too
// slowly.
constexpr char kCaptureBehind[] = "writing the file did not keep up with the traffic";

class CaptureStream {
 public:
  explicit CaptureStream(size_t backlog = kCaptureBacklog);
  ~CaptureStream();
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  // folder + name + ".LOG"
  static std::string capturePath(const std::string& folder, std::string_view name);
  // A name that keeps the file inside the working folder: not empty, no '/'
  // and no NUL (which would cut the path short and drop the extension).
  static bool captureNameAllowed(std::string_view name);
  // The three header lines of a normal capture, each ended by CR LF.
  static std::string captureHeader(std::string_view settingsText, const QDateTime& now);
  // The two closing lines, each ended by CR LF.
  static std::string captureClosing(const QDateTime& now);

  // Starts a capture of name in folder; plain mode ("[PLAIN]" in the name)
  // is taken from the name. False, with a reason for the user, when the name
  // is refused or the file cannot be opened; nothing is open then.
  bool start(const std::string& folder, std::string_view name, std::string_view settingsText,
             const QDateTime& now, std::string* error);
  // The same for a path already built (no check of the name in it). Normal
  // mode replaces an existing file (or a link: it is removed, not followed)
  // and writes the header; plain mode continues it without one. Only a
  // regular file is written: a link (plain mode), a FIFO, a socket, a device
  // or a folder under the name is refused, and opening never blocks. Named apart from start() so that a name given
  // as a literal cannot slip into `plain`.
  bool startAt(const std::string& path, bool plain, std::string_view settingsText, const QDateTime& now,
               std::string* error);

  // Hands a record to the writer; it reaches the file in order, at the
  // latest by the next commit or close. False when nothing is open.
  bool write(std::string_view record);

  // The record of a chunk, rendered through table by the writer thread, so
  // the thread that forwards does not pay for it.
  bool writeChunk(Direction direction, std::string stamp, std::string_view chunk,
                  std::shared_ptr<const RenderTable> table, bool plain);

  // Has everything so far reach the disk, following a rename of the capture
  // to the file of the current name (no header there); does not wait for the
  // writing. When the current name is refused or its file cannot be opened,
  // the capture goes on in the file it had and the result is false.
  bool commit(const std::string& folder, std::string_view name, std::string* error);
  bool commitAt(const std::string& pathNow, std::string* error);

  // Writes the closing lines and closes, waiting until all of it is written;
  // nothing happens when not open.
  void close(const QDateTime& now);

  // Waits until everything handed over so far is written, or has failed.
  void sync();

  bool isOpen() const { return open_; }
  // The bytes of records handed over and not yet written; what the bound
  // holds down. Safe from any thread.
  size_t heldBytes() const { return held_.load(std::memory_order_relaxed); }
  // The file being written (empty when none).
  const std::string& path() const { return path_; }

  // Told of each failure to write, of records dropped at the bound, and of
  // the capture keeping every record again; called on the writer's thread
  // or the caller's, with a lock held, so it must only hand the news over
  // (post it to the owner's thread). Set it before the first start.
  void setFailureHandler(std::function<void(const CaptureFailure&)> handler);
  // The latest failure of the current (or last) capture; none when every
  // write worked. Safe from any thread.
  std::optional<CaptureFailure> lastFailure() const;

  // The call that writes to the file, ::write unless a test puts one that
  // fails or stalls in its place. Set it before the first start.
  using WriteCall = std::function<ssize_t(int fd, const void* bytes, size_t size)>;
  void setWriteCall(WriteCall call) { writeCall_ = std::move(call); }
  // The clock of the time a gap's line starts at (a fixed one in tests);
  // called on the caller's thread. Set it before the first start.
  void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

 private:
  struct Step {
    enum Kind { Data, Chunk, Gap, Flush, Switch, Close };
    Step(Kind k, std::string b = {}) : kind(k), bytes(std::move(b)) {}
    Kind kind;
    std::string bytes;   // Data: whole records; Chunk: the raw chunk
    size_t records = 1;  // Data
    size_t cost = 0;     // Data, Chunk: its part of held_
    // Switch
    int next = -1;
    std::string path;
    bool fresh = false;  // a new capture, not a new name
    // Gap: records dropped at the bound, in the order they would have come
    uint64_t dropped = 0;
    uint64_t droppedBytes = 0;
    QDateTime from, to;
    std::string reason;
    // Chunk
    std::string stamp;
    std::shared_ptr<const RenderTable> table;
    Direction direction = Direction::ToApplication;
    bool plain = false;
  };
  // Records dropped at the bound and not yet told in the file.
  struct Gap {
    uint64_t records = 0;
    uint64_t bytes = 0;
    QDateTime from, to;
    std::string reason;  // empty: the file was only too slow
  };

  // The caller's side.
  bool admit(size_t bytes, size_t records);  // false: dropped, and counted
  void endGap();
  void push(Step step, size_t cost);
  bool queued(size_t bytes);  // true when the writer should be woken
  int openFile(const std::string& path, bool replace, std::string* error);
  void enqueue(Step step);
  void switchTo(int fd, const std::string& path, bool fresh);
  void writerLoop();
  // The writer's side.
  bool room(size_t records, size_t bytes);
  void endUnit(size_t records);
  void tellGap();
  void pendingChanged();
  bool writeOut();
  void dropPending();
  void closeFile();
  // The news for the owner: writes fail (diskError not empty) or records
  // are dropped at the bound (behind), or neither any more.
  void setDiskError(const std::string& reason, bool tellAnyway = false);
  void setBehind(bool behind);
  void countLost(uint64_t records);
  void tellLocked(bool tellAnyway);

  const size_t bound_;
  bool open_ = false;  // the caller's view: a capture runs
  std::string path_;   // where records go from now on
  bool dropping_ = false;  // records are dropped until the writer catches up
  Gap droppedGap_;         // what was dropped meanwhile
  std::chrono::steady_clock::time_point firstDrop_, lastDrop_;
  std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTime(); };
  // Shared with the writer thread.
  std::atomic<size_t> held_{0};  // handed over and not yet written
  std::mutex mutex_;
  std::condition_variable wake_;  // work for the writer
  std::condition_variable idle_;  // the writer caught up
  std::deque<Step> steps_;
  bool busy_ = false;
  size_t queuedBytes_ = 0;  // handed over since the writer last took its work
  bool quit_ = false;
  std::thread writer_;
  WriteCall writeCall_;

  // The writer's own.
  struct Unit {  // records handed over together, written whole or not at all
    size_t end;  // in pending_
    size_t records;
  };
  int fd_ = -1;
  std::string pending_;  // whole records not yet in the file
  size_t pendingCounted_ = 0;  // of pending_, in held_
  std::vector<Unit> units_;
  bool failing_ = false;  // the last write to fd_ failed
  std::string failReason_;
  Gap writerGap_;  // dropped here, or by the caller, and not yet in the file

  mutable std::mutex failureMutex_;
  std::function<void(const CaptureFailure&)> failureHandler_;
  std::optional<CaptureFailure> lastFailure_;
  std::string reportPath_;  // the file being written
  std::string diskError_;   // writes fail now, for this reason
  bool behind_ = false;    // records are dropped at the bound now
  std::atomic<uint64_t> lostRecords_{0};  // records of this capture that reached no file
};

}  // namespace msm
