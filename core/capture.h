#pragma once
// The capture file: one stream held open while a capture runs, committed to
// disk every second, and ended with the closing lines. The writing itself is
// done by a thread of its own: a disk that stalls (the system throttling
// writers of dirty pages) must never stall the thread that forwards traffic,
// or a serial line without flow control would overrun.
#include <QDateTime>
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

// What the owner learns when writing the capture fails, and again when it
// works once more.
struct CaptureFailure {
  bool failing = false;      // writes fail now; false once they work again
  std::string reason;        // the system's message, such as "No space left on device"
  std::string path;          // the file that could not be written
  uint64_t lostRecords = 0;  // records of this capture that never reached a file
};

// A record that cannot be written is never left cut in the file: the file is
// cut back to the end of the last whole record, so the next one starts on a
// fresh line. While writes fail, the records wait (up to kCaptureBacklog
// bytes; later ones are counted lost) and each commit tries again; once the
// disk takes them the capture goes on where it was.
constexpr size_t kCaptureBacklog = 8u << 20;

class CaptureStream {
 public:
  CaptureStream();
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
  bool writeChunk(int16_t NO_ECR, std::string stamp, std::string_view chunk,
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
  // The file being written (empty when none).
  const std::string& path() const { return path_; }

  // Told of each failure to write and of the writing working again; called
  // on the writer's thread, so it must only hand the news over (post it to
  // the owner's thread). Set it before the first start.
  void setFailureHandler(std::function<void(const CaptureFailure&)> handler);
  // The latest failure of the current (or last) capture; none when every
  // write worked. Safe from any thread.
  std::optional<CaptureFailure> lastFailure() const;

  // The call that writes to the file, ::write unless a test puts one that
  // fails or stalls in its place. Set it before the first start.
  using WriteCall = std::function<ssize_t(int fd, const void* bytes, size_t size)>;
  void setWriteCall(WriteCall call) { writeCall_ = std::move(call); }

 private:
  struct Step {
    enum Kind { Data, Chunk, Flush, Switch, Close };
    Step(Kind k, std::string b = {}) : kind(k), bytes(std::move(b)) {}
    Kind kind;
    std::string bytes;   // Data: whole records; Chunk: the raw chunk
    size_t records = 1;  // Data
    // Switch
    int next = -1;
    std::string path;
    bool fresh = false;  // a new capture, not a new name
    // Chunk
    std::string stamp;
    std::shared_ptr<const RenderTable> table;
    int16_t direction = 0;
    bool plain = false;
  };
  void push(Step step);
  bool queued(size_t bytes);  // true when the writer should be woken
  int openFile(const std::string& path, bool replace, std::string* error);
  void enqueue(Step step);
  void switchTo(int fd, const std::string& path, bool fresh);
  void writerLoop();
  // The writer's side.
  bool room(size_t records);
  void endUnit(size_t records);
  bool writeOut();
  void dropPending();
  void closeFile();
  void report(bool failing, const std::string& reason);

  bool open_ = false;  // the caller's view: a capture runs
  std::string path_;   // where records go from now on
  // Shared with the writer thread.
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
  std::string filePath_;
  std::string pending_;  // whole records not yet in the file
  std::vector<Unit> units_;
  bool failing_ = false;  // the last write to fd_ failed
  bool reportedFailing_ = false;
  std::string reportedReason_;
  uint64_t lostRecords_ = 0;

  mutable std::mutex failureMutex_;
  std::function<void(const CaptureFailure&)> failureHandler_;
  std::optional<CaptureFailure> lastFailure_;
};

}  // namespace msm
