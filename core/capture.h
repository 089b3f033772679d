#pragma once
// The capture file: one stream held open while a capture runs, committed to
// disk every second, and ended with the closing lines. The writing itself is
// done by a thread of its own: a disk that stalls (the system throttling
// writers of dirty pages) must never stall the thread that forwards traffic,
// or a serial line without flow control would overrun.
#include <QDateTime>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/recorder.h"

namespace msm {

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
  // mode replaces an existing file and writes the header; plain mode
  // continues it without one. Named apart from start() so that a name given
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

  // Waits until everything handed over so far is in the file.
  void sync();

  bool isOpen() const { return open_; }
  // The file being written (empty when none).
  const std::string& path() const { return path_; }

 private:
  struct Step {
    enum Kind { Data, Chunk, Flush, Switch, Close };
    Step(Kind k, std::string b = {}, std::FILE* n = nullptr) : kind(k), bytes(std::move(b)), next(n) {}
    Kind kind;
    std::string bytes;           // Data; Chunk: the raw chunk
    std::FILE* next = nullptr;   // Switch
    // Chunk
    std::string stamp;
    std::shared_ptr<const RenderTable> table;
    int16_t direction = 0;
    bool plain = false;
  };
  void push(Step step);
  bool queued(size_t bytes);  // true when the writer should be woken
  std::FILE* openFile(const std::string& path, std::string* error);
  void enqueue(Step step);
  void writerLoop();

  bool open_ = false;   // the caller's view: a capture runs
  std::string path_;    // where records go from now on
  // Shared with the writer thread.
  std::mutex mutex_;
  std::condition_variable wake_;  // work for the writer
  std::condition_variable idle_;  // the writer caught up
  std::deque<Step> steps_;
  bool busy_ = false;
  size_t queuedBytes_ = 0;  // handed over since the writer last took its work
  bool quit_ = false;
  std::FILE* file_ = nullptr;     // the writer's
  std::thread writer_;
};

}  // namespace msm
