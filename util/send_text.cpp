/*
 * Expands the send line's text in two passes over the same scanner: runPass first replaces caret
 * pairs with their character codes, then removes comment brackets from that result. Each pass
 * copies the text between pairs and stops at an opener that has no closer, copying the rest
 * unchanged. escapeValue reads an escape with the shared number readers and rounds it into 0..255.
 */
#include "util/send_text.h"

#include "util/numbers.h"

namespace msm {

namespace {

enum class PassKind { Escapes, Comments };

// When the opener and closer are the same ("^"), pairs are matched left to right. "a^13^b" finds p
// 1 and q 4, pushes code 13 and goes on from index 5.
std::string runPass(std::string_view in, std::string_view opener, std::string_view closer, PassKind kind) {
  std::string out;
  out.reserve(in.size());
  size_t s = 0;
  while (true) {
    const size_t p = in.find(opener, s);
    // The closer may share the opener's last characters: "[[*]]" is a whole,
    // empty comment.
    const size_t q = p == std::string_view::npos ? p : in.find(closer, p + 1);
    if (q == std::string_view::npos) {
      out.append(in.substr(s));
      break;
    }
    out.append(in.substr(s, p - s));
    if (kind == PassKind::Escapes) {
      if (auto code = escapeValue(in.substr(p + 1, q - p - 1))) out.push_back(char(*code));
    }
    s = q + closer.size();
  }
  // A pass whose output would be empty gives back its input, so "^300^" is sent as typed.
  if (out.empty()) return std::string(in);
  return out;
}

}  // namespace

std::optional<unsigned char> escapeValue(std::string_view inner) {
  double value = 0;
  const char last = inner.empty() ? '\0' : inner.back();
  if (last == 'B' || last == 'b')
    value = baseToNumber(inner.substr(0, inner.size() - 1), 2);
  else if (last == 'H' || last == 'h')
    value = baseToNumber(inner.substr(0, inner.size() - 1), 16);
  else
    value = readNumber(inner);
  // 255.5 rounds to 256 and gives nothing; 65.5 rounds to 66.
  if (auto whole = roundHalfEven(value, 0, 255)) return static_cast<unsigned char>(*whole);
  return std::nullopt;
}

std::string expandSendText(std::string_view typed) {
  const std::string escaped = runPass(typed, "^", "^", PassKind::Escapes);
  return runPass(escaped, "[[*", "*]]", PassKind::Comments);
}

}  // namespace msm
