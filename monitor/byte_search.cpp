/*
 * Turns what the user types into a byte pattern and finds that pattern in 8-bit data. hexPattern
 * and textPattern each return a SearchPattern; on the first bad character they clear its bytes and
 * set its problem. findAll accepts only a pattern with bytes and no problem, and when foldCase is
 * set it passes both data and pattern through one Latin-1 case table. stepMatch moves an index
 * over the matches found.
 */
#include "monitor/byte_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

namespace msm {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Latin-1 capitals and their small letters (the multiplication sign is none).
bool isCapital(unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }

// Built once, on first use: each capital maps to its small letter 0x20 above it ('A' to 'a', 0xC0
// to 0xE0), and every other byte maps to itself.
const std::array<unsigned char, 256>& foldTable() {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = (unsigned char)(isCapital(c) ? c + 0x20 : c);
    return t;
  }();
  return table;
}

std::string folded(std::string_view text) {
  const auto& fold = foldTable();
  std::string out(text.size(), '\0');
  std::transform(text.begin(), text.end(), out.begin(), [&](char c) { return char(fold[uint8_t(c)]); });
  return out;
}

}  // namespace

SearchPattern hexPattern(std::string_view typed) {
  SearchPattern p;
  size_t at = 0;
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r'; };
  while (at < typed.size()) {
    if (separator(typed[at])) {
      ++at;
      continue;
    }
    // A "0x" prefix is skipped only when at least one character follows it; the group then starts
    // after the prefix.
    if (typed.size() - at > 2 && typed[at] == '0' && (typed[at + 1] == 'x' || typed[at + 1] == 'X')) at += 2;
    size_t end = at;
    while (end < typed.size() && !separator(typed[end])) {
      if (hexDigit(typed[end]) < 0) {
        p.bytes.clear();
        p.problem = "not a hex digit: " + std::string(1, typed[end]);
        return p;
      }
      ++end;
    }
    const size_t digits = end - at;
    // Example: "0D0A" has 4 digits and reads as 0x0D, 0x0A; "D" has one digit and makes one byte;
    // "0DA" has 3 digits and fails.
    if (digits == 0 || (digits > 1 && digits % 2 != 0)) {
      p.bytes.clear();
      p.problem = "hex bytes are two digits each: " + std::string(typed.substr(at, digits));
      return p;
    }
    if (digits == 1) p.bytes += char(hexDigit(typed[at]));
    for (size_t i = at; digits > 1 && i < end; i += 2)
      p.bytes += char(hexDigit(typed[i]) * 16 + hexDigit(typed[i + 1]));
    at = end;
  }
  return p;
}

SearchPattern textPattern(const std::u16string& typed) {
  SearchPattern p;
  p.foldCase = true;
  for (char16_t c : typed) {
    if (c > 0xFF) {
      p.bytes.clear();
      p.problem = "a character that is not 8-bit";
      return p;
    }
    // One capital anywhere makes the whole search case-sensitive: "ok" matches "OK", but "Ok"
    // matches only itself.
    if (isCapital(c)) p.foldCase = false;
    p.bytes += char(c);
  }
  return p;
}

std::vector<size_t> findAll(std::string_view data, const SearchPattern& pattern, size_t most) {
  std::vector<size_t> found;
  // Data shorter than the pattern also gives no matches.
  if (pattern.bytes.empty() || !pattern.valid() || data.size() < pattern.bytes.size()) return found;
  std::string foldedData, foldedPattern;
  std::string_view hay = data, needle = pattern.bytes;
  if (pattern.foldCase) {
    foldedData = folded(data);
    foldedPattern = folded(pattern.bytes);
    hay = foldedData;
    needle = foldedPattern;
  }
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  for (auto from = hay.begin(); found.size() < most;) {
    const auto hit = std::search(from, hay.end(), searcher);
    if (hit == hay.end()) break;
    found.push_back(size_t(hit - hay.begin()));
    // The search resumes after the whole hit, so "aa" is found in "aaaa" at 0 and 2 only.
    from = hit + ptrdiff_t(needle.size());
  }
  return found;
}

int stepMatch(int current, int count, bool forward) {
  if (count <= 0) return -1;
  if (current < 0 || current >= count) return forward ? 0 : count - 1;
  // Adding count before the modulo keeps a step back from 0 non-negative: current 0 of 5 gives 4.
  return forward ? (current + 1) % count : (current + count - 1) % count;
}

}  // namespace msm
