#pragma once
// Counts the openings and closings of a file (a device's tty) with inotify,
// whoever makes them: what a port does to a device, seen from outside.
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace porttest {

class OpenCounter {
 public:
  explicit OpenCounter(const std::string& path) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE);
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  bool watching() const { return watch_ >= 0; }
  // Every event so far taken in.
  int opens() {
    take();
    return opens_;
  }
  int closes() {
    take();
    return closes_;
  }

 private:
  void take() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        if (e->mask & IN_OPEN) ++opens_;
        if (e->mask & IN_CLOSE) ++closes_;
      }
    }
  }

  int fd_ = -1;
  int watch_ = -1;
  int opens_ = 0;
  int closes_ = 0;
};

}  // namespace porttest
