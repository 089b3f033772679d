#pragma once
// A barrier for tests: one whole pass of the I/O thread's loop. Posted work
// alone is no such barrier, as the loop runs all that is posted before it
// polls again.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <future>

#include "core/io_loop.h"

namespace msmtest {

// Returns once the loop has polled its descriptors and served every one
// that was ready when this was called.
inline void awaitLoopPass() {
  struct Probe : msm::IoLoop::Client {
    int ends[2] = {-1, -1};
    bool served = false;  // the loop's own
    std::promise<void> done;
    int fd() const override { return ends[0]; }
    short wanted() const override { return served ? 0 : POLLIN; }
    void ready(short) override {
      served = true;
      done.set_value();
    }
  } probe;
  if (::pipe2(probe.ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Ready from the start: the first poll after it is added serves it with
  // everything else then ready.
  (void)::write(probe.ends[1], "x", 1);
  msm::IoLoop& loop = msm::IoLoop::instance();
  loop.call([&] { loop.add(&probe); });
  probe.done.get_future().wait();
  // The rest of that pass runs before anything posted now.
  loop.call([&] { loop.remove(&probe); });
  ::close(probe.ends[0]);
  ::close(probe.ends[1]);
}

}  // namespace msmtest
