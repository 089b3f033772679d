/*
 * Turns typed text into numbers and numbers into digit texts in a chosen base, with no shared
 * state between calls. readNumber and readNumberStrict both hand their text to readPrefix, which
 * reads "&H"/"&O" digits itself and passes a decimal number to strtod. readNumber first drops
 * every blank, tab and line feed and keeps whatever prefix reads. readNumberStrict trims only the
 * ends and accepts the text only when readPrefix uses all of it. Rounding, decimal text and the
 * two base conversions stand alone.
 */
#include "util/numbers.h"

#include <cmath>
#include <cstdio>

namespace msm {

namespace {

bool isSkipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Copy of text without the characters the reading ignores.
std::string squeeze(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (!isSkipped(c)) s.push_back(c);
  return s;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  // 99 is above any base readPrefix uses (8 or 16), so a non-digit always stops the digit loop.
  return 99;
}

// Reads a number at the start of s; returns how many characters it used.
size_t readPrefix(const std::string& s, double& value) {
  value = 0;
  size_t i = 0;
  // Only "&H"/"&h" and "&O"/"&o" are known; any other '&' start reads nothing, so the value stays
  // 0. For example, "&H1F" gives 31 and uses 4 characters.
  if (s.size() >= 2 && s[0] == '&') {
    int base = 0;
    if (s[1] == 'H' || s[1] == 'h') base = 16;
    if (s[1] == 'O' || s[1] == 'o') base = 8;
    if (base != 0) {
      i = 2;
      double v = 0;
      size_t start = i;
      while (i < s.size() && digitValue(s[i]) < base) v = v * base + digitValue(s[i++]);
      // "&H" with no digit after it uses nothing, so the value is 0.
      if (i == start) return 0;
      value = v;
      return i;
    }
    return 0;
  }
  std::string num;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) num.push_back(s[i++]);
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') num.push_back(s[i++]), ++digits;
  if (i < s.size() && s[i] == '.') {
    num.push_back(s[i++]);
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') num.push_back(s[i++]), ++digits;
  }
  // The count covers digits on both sides of the point, so ".5" and "5." are numbers but ".", "+"
  // or "-" alone read nothing.
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    size_t j = i + 1;
    std::string exp = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp.push_back(s[j++]);
    size_t expDigits = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') exp.push_back(s[j++]), ++expDigits;
    // The exponent is taken only with at least one digit: for "3e" the index stays before 'e', so
    // the value is 3 and 1 character is used.
    if (expDigits > 0) {
      num += exp;
      i = j;
    }
  }
  // Only the collected characters reach strtod, never the rest of the text.
  value = std::strtod(num.c_str(), nullptr);
  return i;
}

}  // namespace

double readNumber(std::string_view text) {
  double v = 0;
  // Blanks are removed before reading, so "1 2" reads 12. The count is ignored, so "12abc" also
  // gives 12.
  readPrefix(squeeze(text), v);
  return v;
}

std::optional<double> readNumberStrict(std::string_view text) {
  // Only the ends are trimmed. A blank inside, as in "1 2", is rejected by the check below.
  size_t b = 0, e = text.size();
  while (b < e && isSkipped(text[b])) ++b;
  while (e > b && isSkipped(text[e - 1])) --e;
  std::string s(text.substr(b, e - b));
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (isSkipped(c)) return std::nullopt;
  double v = 0;
  // The whole text must be used: for "12abc" the prefix is 2 characters out of 5, so the result is
  // nullopt.
  if (readPrefix(s, v) != s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> roundHalfEven(double value, int64_t lo, int64_t hi) {
  if (!std::isfinite(value)) return std::nullopt;
  double r = std::nearbyint(value);  // the default rounding mode sends halves to even
  // The range is checked after rounding: with 0..255, 255.4 gives 255 but 255.5 rounds to 256 and
  // is rejected.
  if (r < double(lo) || r > double(hi)) return std::nullopt;
  return int64_t(r);
}

std::string plainDecimal(double value) {
  // The 9.2e18 bound keeps the int64_t cast within range. Other values use 15 significant digits:
  // 2.5 gives "2.5" and 1e20 gives "1e+20".
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.2e18)
    return std::to_string(int64_t(value));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

std::string numberToBase(double value, int16_t base) {
  if (base < 2 || !std::isfinite(value)) return {};
  bool negative = value < 0;
  // Drops the fraction after taking the absolute value, so -3.7 gives "-3".
  double v = std::floor(std::fabs(value));
  std::string out;
  // The do-while makes 0 give "0". For 255 in base 16, the first step gives q 15 and r 15 ("F"),
  // the next gives q 0 and r 15, so the result is "FF".
  do {
    double q = std::floor(v / base);
    int r = int(v - q * base);
    if (r < 0) r = 0;  // guards against rounding at the edge of double precision
    if (r >= base) r = base - 1;
    // A digit above 35 (only possible with a base over 36) is written as '?'.
    out.insert(out.begin(), r <= 9 ? char('0' + r) : r <= 35 ? char('A' + r - 10) : '?');
    v = q;
  } while (v > 0);
  if (negative) out.insert(out.begin(), '-');
  return out;
}

double baseToNumber(std::string_view text, int16_t base) {
  double result = 0;
  double weight = 1;
  // Reads from the last character back, multiplying the weight by the base each step. "FF" in base
  // 16 gives 15 + 15*16 = 255. Lower-case letters count as invalid and give 0.
  for (size_t k = text.size(); k-- > 0;) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      return 0;
    if (d >= base) return 0;
    result += d * weight;
    weight *= base;
  }
  return result;
}

}  // namespace msm
