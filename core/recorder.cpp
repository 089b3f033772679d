#include "core/recorder.h"

#include <QTime>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace msm {

namespace {

constexpr float kSecondsPerDay = 86400.0f;

// Removes every occurrence of what in text in one left-to-right pass, the way
// a text Replace does: what the removal joins together is not searched again.
std::string removeAll(std::string_view text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text.substr(from, at - from));
    from = at + what.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

float secondsSinceMidnight(const QTime& time) { return float(time.msecsSinceStartOfDay() / 1000.0); }

std::string wallClockText(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
  // Floor division: a time before 1970 still has its milliseconds in 0..999.
  const int64_t second = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  const int milli = int(ms - second * 1000);
  // Turning seconds into local time consults the time zone: once a second
  // is enough for every chunk of that second.
  thread_local int64_t cachedSecond = INT64_MIN;
  thread_local char cached[9];
  if (second != cachedSecond) {
    const time_t t = time_t(second);
    struct tm local {};
    localtime_r(&t, &local);
    std::snprintf(cached, sizeof cached, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    cachedSecond = second;
  }
  char text[13];
  std::snprintf(text, sizeof text, "%s.%03d", cached, milli);
  return text;
}

float elapsedSeconds(float now, float last) {
  float difference = now - last;
  if (difference < 0) difference += kSecondsPerDay;
  return difference;
}

std::string elapsedText(float seconds) {
  // to_chars is locale-free, so the point stays '.' whatever LC_NUMERIC says.
  // Seven significant digits in scientific form, rounded from the exact binary
  // value (a tie goes to the even digit), then laid out as a plain decimal.
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, double(seconds), std::chars_format::scientific, 6);
  std::string_view sci(buf, size_t(result.ptr - buf));
  if (!std::isfinite(seconds)) return std::string(sci);

  bool negative = !sci.empty() && sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);

  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return "0";  // also for -0

  // Digits before the point; zero or less means the value is below 1 and the
  // text starts with the point, leading zeros after it.
  int before = exponent + 1;
  std::string text = negative ? "-" : "";
  if (before <= 0) {
    text += '.';
    text.append(size_t(-before), '0');
    text += digits;
  } else if (size_t(before) >= digits.size()) {
    text += digits;
    text.append(size_t(before) - digits.size(), '0');
  } else {
    text.append(digits, 0, size_t(before));
    text += '.';
    text.append(digits, size_t(before), std::string::npos);
  }
  return text;
}

std::string timeStamp(StampState& state, Direction direction, float now) {
  std::string stamp;
  if (direction != state.lastDirection) {
    stamp = "[" + elapsedText(elapsedSeconds(now, state.lastTime)) + "]";
    state.lastDirection = direction;
  }
  state.lastTime = now;
  return stamp;
}

void renderChunk(std::string& out, const CarTable& table, std::string_view chunk) {
  renderChunk(out, RenderTable(table), chunk);
}

void renderChunk(std::string& out, const RenderTable& table, std::string_view chunk) {
  // Every chunk of the bridge passes here: size the result once, then copy
  // straight into it without a check per character.
  const size_t start = out.size();
  if (table.allShort) {
    // Room for the longest rendering plus the last slot's full 16 bytes;
    // trimmed to what was written.
    out.resize(start + chunk.size() * table.longest + RenderTable::kSlot);
    char* to = out.data() + start;
    for (unsigned char c : chunk) {
      std::memcpy(to, table.slot[c], RenderTable::kSlot);
      to += table.length[c];
    }
    out.resize(size_t(to - out.data()));
    return;
  }
  const int64_t total = renderedLength(table, chunk);
  out.resize(start + size_t(total));
  char* to = out.data() + start;
  for (unsigned char c : chunk) {
    const std::string& entry = table.table[c];
    if (entry.empty()) {
      *to++ = char(c);
    } else {
      std::memcpy(to, entry.data(), entry.size());
      to += entry.size();
    }
  }
}

RenderTable::RenderTable(const CarTable& entries) : table(entries), slot{} {
  for (size_t code = 0; code < 256; ++code) {
    const std::string& entry = table[code];
    if (entry.empty()) {
      slot[code][0] = char(code);
      length[code] = 1;
    } else {
      length[code] = uint32_t(entry.size());
      if (entry.size() <= kSlot)
        std::memcpy(slot[code], entry.data(), entry.size());
      else
        allShort = false;
    }
    longest = std::max(longest, length[code]);
  }
  if (longest <= 32767) {
    pairLength.resize(65536);
    for (size_t pair = 0; pair < 65536; ++pair) pairLength[pair] = uint16_t(length[pair & 255] + length[pair >> 8]);
  }
}

int64_t renderedLength(const RenderTable& table, std::string_view chunk) {
  // Every chunk passes here: two bytes a lookup, into two sums so the
  // lookups do not wait on one another.
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const size_t n = chunk.size();
  uint64_t a = 0, b = 0;
  size_t i = 0;
  if (!table.pairLength.empty()) {
    const uint16_t* pairs = table.pairLength.data();
    for (; i + 4 <= n; i += 4) {
      uint16_t x, y;
      std::memcpy(&x, p + i, 2);
      std::memcpy(&y, p + i + 2, 2);
      a += pairs[x];
      b += pairs[y];
    }
  }
  for (; i < n; ++i) a += table.length[p[i]];
  return int64_t(a + b);
}

bool displayOverflows(int64_t current, int64_t adding, double limit) {
  return double(current) + double(adding) > limit;
}

bool isPlainCapture(std::string_view captureName) {
  static constexpr std::string_view kPlain = "[PLAIN]";
  if (captureName.size() < kPlain.size()) return false;
  for (size_t at = 0; at + kPlain.size() <= captureName.size(); ++at) {
    size_t i = 0;
    while (i < kPlain.size()) {
      char c = captureName[at + i];
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if (c != kPlain[i]) break;
      ++i;
    }
    if (i == kPlain.size()) return true;
  }
  return false;
}

std::string captureRecord(Direction direction, std::string_view displayText, bool plain) {
  std::string_view label = captureLabel(direction);
  std::string record;
  record.reserve(label.size() + displayText.size() + 2);
  record.append(label).append(displayText);
  if (plain) return removeAll(removeAll(record, "RX:"), "TX:");
  record += "\r\n";
  return record;
}

}  // namespace msm
