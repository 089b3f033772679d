#pragma once
// Bytes that went through the bridge, kept for the window to record.
//
// The I/O thread appends every chunk it forwards; the window reads them some
// milliseconds later. Large pieces are copied with streaming stores: they
// are not read again before they have left the cache anyway, and filling the
// cache with them evicts the pty buffers and the peers' data that the
// forwarding is working on (measured: a few per cent of a flood's speed).
// The room ahead of the bytes is never initialised.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace msm {

class PassBuffer {
 public:
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return {bytes_.get(), size_}; }
  void clear() { size_ = 0; }

  void reserve(size_t n) {
    if (n <= capacity_) return;
    std::unique_ptr<char[]> more(new char[n]);
    if (size_) std::memcpy(more.get(), bytes_.get(), size_);
    bytes_ = std::move(more);
    capacity_ = n;
  }

  void append(const char* data, size_t n) {
    if (capacity_ - size_ < n) reserve(std::max(size_ + n, 2 * capacity_));
    copy(bytes_.get() + size_, data, n);
    size_ += n;
  }

  void swap(PassBuffer& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  // Below this, a piece is likely read while still cached: a plain copy.
  static constexpr size_t kStreamFrom = 512;

  static void copy(char* to, const char* from, size_t n) {
#if defined(__SSE2__)
    if (n >= kStreamFrom) {
      size_t i = 0;
      const size_t head = (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15;
      std::memcpy(to, from, head);
      for (i = head; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
      std::memcpy(to + i, from + i, n - i);
      // The window's thread reads these bytes next.
      _mm_sfence();
      return;
    }
#endif
    std::memcpy(to, from, n);
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0, capacity_ = 0;
};

}  // namespace msm
