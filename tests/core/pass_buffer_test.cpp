// The buffer of passed bytes: what goes in comes out, whatever the sizes and
// the alignment of the pieces (large ones take the streaming copy).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pass_buffer.h"

using msm::PassBuffer;

namespace {

std::string bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 7 + (i >> 8)) & 0xff);
  return s;
}

}  // namespace

TEST(PassBuffer, PiecesOfEverySizeAndAlignmentComeBackInOrder) {
  // Sizes round the streaming threshold and the 16-byte store, each appended
  // behind every misalignment from 0 to 15, from sources misaligned too.
  const size_t t = PassBuffer::kStreamFrom;
  const std::vector<size_t> sizes = {0, 1, 15, 16, 17, t - 1, t, t + 1, t + 15, 4095, 4096, 65536 + 3};
  for (size_t lead = 0; lead < 16; ++lead) {
    for (size_t size : sizes) {
      PassBuffer buffer;
      buffer.reserve(lead + size + 64);
      const std::string first = bytes(lead, 1);
      const std::string source = " " + bytes(size, unsigned(size));  // data starts at an odd address
      buffer.append(first.data(), first.size());
      buffer.append(source.data() + 1, size);
      ASSERT_EQ(std::string(buffer.view()), first + source.substr(1)) << "lead " << lead << ", size " << size;
    }
  }
}

TEST(PassBuffer, GrowsKeepingWhatItHeldAndSwapsWhole) {
  PassBuffer a, b;
  a.reserve(8);
  std::string expected;
  for (unsigned i = 0; i < 40; ++i) {
    const std::string piece = bytes(100 + 97 * i, i);
    a.append(piece.data(), piece.size());
    expected += piece;
  }
  EXPECT_EQ(std::string(a.view()), expected);
  EXPECT_GE(a.capacity(), expected.size());

  const std::string small = bytes(3, 9);
  b.append(small.data(), small.size());
  a.swap(b);
  EXPECT_EQ(std::string(a.view()), small);
  EXPECT_EQ(std::string(b.view()), expected);

  // Cleared, it keeps its room and is filled from the start again.
  const size_t room = b.capacity();
  b.clear();
  b.append(small.data(), small.size());
  EXPECT_EQ(std::string(b.view()), small);
  EXPECT_EQ(b.capacity(), room);
}
