#pragma once
// What a run without windows prints, written by a thread of its own: a
// terminal over a slow link, or a pipe whose reader stopped reading, blocks
// the writer, never the thread that records the traffic. Everything waiting
// goes out in one write. What waits is bounded; beyond the bound whole
// batches are dropped and counted, and the count is told on standard error
// once the output moves again, with the reason: a reader that did not read,
// or more records than the output could take. Standard error, when it is
// another file, has a second thread, so that its lines do not wait behind a
// standard output nobody reads.
//
// Threads: print(), note(), drain() and dropped() may be called from any
// thread; the queues and counts live behind one lock, and each descriptor
// is written only by its writer thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace msm {

// Room for a few of the largest batches a flood hands over at once, however
// the table renders them (binary bytes print at three to five characters).
constexpr size_t kPrintBacklog = 32u << 20;
// Once standard output has taken nothing for this long, its reader has
// stopped rather than slowed (a pipe nobody reads, a pager left waiting):
// what waits for it is then held to kStalledBacklog, so that a long run's
// memory levels off instead of climbing to the bound.
constexpr std::chrono::milliseconds kStalledAfter{5000};
constexpr size_t kStalledBacklog = 1u << 20;
// Lines for standard error waiting (a few thousand of the usual ones):
// beyond it they are dropped and counted, and the count is told once
// standard error moves again.
constexpr size_t kNoteBacklog = 256u << 10;

class OutputWriter {
 public:
  // `closed` is called, on the writer's thread and without its lock held,
  // when standard output's reader has gone (EPIPE): there is no one left to
  // print for.
  explicit OutputWriter(int outFd, int errFd, std::function<void()> closed = {},
                        size_t backlog = kPrintBacklog, std::chrono::milliseconds stalledAfter = kStalledAfter);
  // Waits for nothing: what is still queued is left behind (see drain()).
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Queues one batch of `records` records for standard output, written with
  // one write. False when it was dropped because the backlog is full (its
  // memory counts, not only its bytes).
  bool print(std::string bytes, uint64_t records);
  // Queues a line for standard error. When standard error is the same file
  // as standard output (a terminal, 2>&1) it comes in order with the
  // records; otherwise it goes at once, whether or not standard output is
  // read. Dropped only beyond kNoteBacklog.
  void note(std::string line);

  // Waits until everything queued is written, as long as the output keeps
  // moving: false once it made no progress for `patience`.
  bool drain(std::chrono::milliseconds patience);

  // Records dropped so far.
  uint64_t dropped() const;

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared);
  static void runErrors(const std::shared_ptr<Shared>& shared);
  // Shared with the thread, which may outlive this object when it is stuck
  // in a write that will never finish.
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::thread errThread_;  // standard error's, when it is another file
};

}  // namespace msm
