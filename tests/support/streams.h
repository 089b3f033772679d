#pragma once
// Moving bytes through the bridge from a test: one side written while the
// other is read, either on the test's thread (the program's event loop turns
// meanwhile) or on threads of their own.
#include <QDeadlineTimer>
#include <QTest>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace msmtest {

// Writes data on one fd while reading the other end; returns what arrived.
inline std::string transfer(int from, int to, const std::string& data) {
  std::string got;
  size_t sent = 0;
  QDeadlineTimer deadline(20000);
  char buf[65536];
  while (got.size() < data.size() && !deadline.hasExpired()) {
    if (sent < data.size()) {
      ssize_t n = ::write(from, data.data() + sent, std::min<size_t>(4096, data.size() - sent));
      if (n > 0) sent += size_t(n);
    }
    for (ssize_t n; (n = ::read(to, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    QTest::qWait(0);
  }
  return got;
}

// Writes data to one fd and reads it from another on threads of their own,
// so the program's thread stays free for what the test does meanwhile.
class Stream {
public:
  // A piece every `pauseUs` microseconds, so the stream lasts while the
  // test acts.
  Stream(int from, int to, std::string data, int pauseUs) : data_(std::move(data)) {
    writer_ = std::thread([this, from, pauseUs] {
      for (size_t sent = 0; sent < data_.size();) {
        pollfd p{from, POLLOUT, 0};
        if (::poll(&p, 1, 20000) <= 0) return;
        // Small pieces, so the bridge sees many reads.
        const ssize_t n = ::write(from, data_.data() + sent, std::min<size_t>(512, data_.size() - sent));
        if (n > 0) sent += size_t(n);
        if (pauseUs > 0) ::usleep(useconds_t(pauseUs));
      }
    });
    reader_ = std::thread([this, to] {
      char buf[65536];
      while (got_.size() < data_.size()) {
        pollfd p{to, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::read(to, buf, sizeof buf);
        if (n > 0) got_.append(buf, size_t(n));
      }
      done_ = true;
    });
  }
  ~Stream() {
    if (writer_.joinable()) finish();
  }
  bool done() const { return done_; }
  // What arrived, once everything did or the far end went quiet; the program
  // runs meanwhile.
  std::string finish() {
    while (!done_) QTest::qWait(5);
    reader_.join();
    writer_.join();
    return got_;
  }

private:
  std::string data_;
  std::string got_;
  std::atomic<bool> done_{false};
  std::thread writer_;
  std::thread reader_;
};

}  // namespace msmtest
