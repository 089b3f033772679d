#pragma once
// The pieces of the traffic road that transform data: time stamps, rendering
// through the translation table, the display limit and capture records.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/direction.h"

class QTime;

namespace msm {

// Display text for each of the 256 codes; empty shows the character itself.
using CarTable = std::array<std::string, 256>;

// Local time of day in seconds since midnight, in single precision.
float secondsSinceMidnight(const QTime& time);

// The local time of day of `at` with milliseconds, "14:02:37.125".
std::string wallClockText(std::chrono::system_clock::time_point at);

// now - last in single precision. A negative difference means midnight was
// crossed: a day is added so the result is the true elapsed time.
float elapsedSeconds(float now, float last);

// Shortest decimal form with at most seven significant digits: "0", ".015625",
// "2.5", "1.003906", "-.25"; '.' whatever the locale, no exponent. Rounding
// works on the exact binary value, an exact tie going to the even digit
// (.50390625 -> ".5039062"). Tiny values keep the plain form with leading
// zeros after the point (.00001 -> ".00001"); large ones get zeros before it.
std::string elapsedText(float seconds);

// Time-stamp state carried from chunk to chunk while stamps are on.
struct StampState {
  // Bound for the application until a first chunk is stamped.
  Direction lastDirection = Direction::ToApplication;
  float lastTime = 0;
};

// The stamp for a chunk going in direction at time now: "[elapsed]" when the
// direction differs from the last stamped one, else empty. Updates state.
std::string timeStamp(StampState& state, Direction direction, float now);

// Appends each character of chunk rendered through table to out.
void renderChunk(std::string& out, const CarTable& table, std::string_view chunk);

// A table frozen for rendering later, with the length each code renders to
// (an empty entry shows the byte itself: 1). Chunks keep the table that was
// in force when they passed, whenever they are rendered.
struct RenderTable {
  explicit RenderTable(const CarTable& entries);
  CarTable table;
  std::array<uint32_t, 256> length;
  // Entries of up to 16 bytes in fixed slots: one fixed-size copy each.
  static constexpr size_t kSlot = 16;
  alignas(16) char slot[256][kSlot];
  bool allShort = true;
  uint32_t longest = 1;  // the longest entry's length
  // Lengths of every pair of bytes, so a chunk's length takes half the
  // lookups; empty when an entry is too long for it.
  std::vector<uint16_t> pairLength;
};

// renderChunk with a table prepared once for many chunks.
void renderChunk(std::string& out, const RenderTable& table, std::string_view chunk);

// Length of chunk once rendered, without rendering it.
int64_t renderedLength(const RenderTable& table, std::string_view chunk);

// True when the display must be emptied before adding `adding` characters.
bool displayOverflows(int64_t current, int64_t adding, double limit);

// True when the capture name selects plain mode ("[PLAIN]" in any case).
bool isPlainCapture(std::string_view captureName);

// One capture record for a chunk's display text: "RX:"/"TX:" + text + CR LF,
// or in plain mode the text with every "RX:" then every "TX:" removed and no
// line end.
std::string captureRecord(Direction direction, std::string_view displayText, bool plain);

}  // namespace msm
