#pragma once
// A byte FIFO taken from the front without moving the rest at every take.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace msm {

class ByteQueue {
 public:
  size_t size() const { return data_.size() - head_; }
  bool empty() const { return size() == 0; }
  const char* front() const { return data_.data() + head_; }
  void append(const char* p, size_t n) { data_.append(p, n); }
  void drop(size_t n) {
    head_ += std::min(n, size());
    if (head_ == data_.size()) {
      clear();
    } else if (head_ > 65536 && head_ > data_.size() / 2) {
      data_.erase(0, head_);
      head_ = 0;
    }
  }
  size_t take(char* out, size_t n) {
    n = std::min(n, size());
    std::memcpy(out, front(), n);
    drop(n);
    return n;
  }
  std::string takeAll() {
    // Usually nothing was taken from the front: hand the buffer over whole.
    std::string all = head_ == 0 ? std::move(data_) : data_.substr(head_);
    clear();
    return all;
  }
  void clear() {
    data_.clear();
    head_ = 0;
  }

  // Writes to a non-blocking fd as much as it takes now of what waits here,
  // then of `data`; what does not fit joins the queue. Returns 0, or the
  // errno of the failure that stopped the writing (EAGAIN is none).
  int writeTo(int fd, const char* data = nullptr, size_t count = 0) {
    while (!empty() || count > 0) {
      const bool queued = !empty();
      const char* from = queued ? front() : data;
      const ssize_t n = ::write(fd, from, queued ? size() : count);
      if (n > 0) {
        if (queued) {
          drop(size_t(n));
        } else {
          data += n;
          count -= size_t(n);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      const int failure = n < 0 && errno != EAGAIN ? errno : 0;
      if (count > 0) append(data, count);
      return failure;
    }
    return 0;
  }

 private:
  std::string data_;
  size_t head_ = 0;
};

}  // namespace msm
