#pragma once
// Barriers for tests: one whole pass of the I/O thread's loop (posted work
// alone is no such barrier, as the loop runs all that is posted before it
// polls again), and whether it has read what an application wrote.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>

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

// The pty master in this process whose slave is `slave` (/dev/pts/N), or -1.
inline int ptyMasterOf(const std::string& slave) {
  int found = -1;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) {
      const std::string path = "/proc/self/fd/" + std::string(entry->d_name);
      char target[64] = {};
      if (entry->d_name[0] == '.' || ::readlink(path.c_str(), target, sizeof target - 1) < 0 ||
          std::string(target) != "/dev/ptmx")
        continue;
      const int fd = std::atoi(entry->d_name);
      unsigned number = 0;
      if (::ioctl(fd, TIOCGPTN, &number) == 0 && slave == "/dev/pts/" + std::to_string(number)) found = fd;
    }
    ::closedir(fds);
  }
  return found;
}

// Whether the engine has read everything the application wrote. Polling
// the master pushes on what the kernel still carries to it; what it then
// holds unread is what the engine has not taken yet.
inline bool applicationReadToTheEnd(const std::string& link) {
  char slave[64] = {};
  if (::readlink(link.c_str(), slave, sizeof slave - 1) < 0) return false;
  const int master = ptyMasterOf(slave);
  if (master < 0) return false;
  pollfd p{master, POLLIN, 0};
  ::poll(&p, 1, 0);
  int unread = -1;
  return ::ioctl(master, FIONREAD, &unread) == 0 && unread == 0;
}

}  // namespace msmtest
