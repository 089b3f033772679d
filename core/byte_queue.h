#pragma once
// A byte FIFO taken from the front without moving the rest at every take.
#include <algorithm>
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

 private:
  std::string data_;
  size_t head_ = 0;
};

}  // namespace msm
