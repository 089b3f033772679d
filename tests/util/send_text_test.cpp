// The send line's expansion, as typed text against the bytes that go out.
#include "util/send_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace msm;
using namespace std::string_literals;

namespace {

// One row: the text as typed on the send line, and the exact bytes expandSendText must give for
// it.
struct ExpandCase {
  const char* name;
  std::string typed;
  std::string sent;
};

TEST(ExpandSendText, EdgeCases) {
  // An escape is the text between two carets, read as decimal, as hex with a final h or H, or as
  // binary with a final b or B. A value that rounds outside 0 to 255 vanishes. A comment runs from
  // [[* to the first *]]. A result that would be empty is replaced by the text as typed. Escape
  // output is never read as another escape, yet it can form a comment opener: "^91^^91^^42^ x
  // *]]Y" first becomes "[[* x *]]Y", then "Y".
  const ExpandCase cases[] = {
      {"decimal escape", "^13^", "\r"},
      {"hex escape", "^0Dh^", "\r"},
      {"hex escape, upper-case suffix", "^0DH^", "\r"},
      {"binary escape", "^1101b^", "\r"},
      {"binary escape, upper-case suffix", "^1101B^", "\r"},
      {"text then two escapes", "ATZ^13^^10^", "ATZ\r\n"},
      {"empty escape is code 0", "^^", "\0"s},
      {"letter is code 0", "^A^", "\0"s},
      {"bare binary suffix is code 0", "^b^", "\0"s},
      {"bare hex suffix is code 0", "^h^", "\0"s},
      {"lower-case hex digits read as 0", "^0dh^", "\0"s},
      {"final B is binary even where hex was meant", "^1B^", "\x01"},
      {"hex with B digit", "^1Bh^", "\x1b"},
      {"half goes down to even", "^12.5^", "\x0c"},
      {"half goes up to even", "^13.5^", "\x0e"},
      {"too large vanishes", "A^256^B", "AB"},
      {"negative vanishes", "A^-1^B", "AB"},
      {"hex too large vanishes", "A^100h^B", "AB"},
      {"lone vanishing escape goes out as typed", "^300^", "^300^"},
      {"only vanishing escapes go out as typed", "^256^^-1^^100h^", "^256^^-1^^100h^"},
      {"one character after the last escape", "^65^X", "AX"},
      {"longer rest after the last escape", "^65^XYZ", "AXYZ"},
      {"odd caret goes out as typed", "5^3", "5^3"},
      {"trailing odd caret", "^65^^66^^", "AB^"},
      {"comment before the command", "[[* set modem *]]ATZ^13^", "ATZ\r"},
      {"escape inside a comment goes with it", "AT[[* ^13^ *]]", "AT"},
      {"comment alone goes out as typed", "[[* note *]]", "[[* note *]]"},
      {"empty comment sharing its star", "[[*]]X", "X"},
      {"comments do not nest", "[[* a [[* b *]] c *]]", " c *]]"},
      {"unclosed comment goes out as typed", "x [[* open", "x [[* open"},
      {"escaped caret is not read again", "^94^", "^"},
      {"escaped caret between texts", "a^94^13^94^b", "a^13^b"},
      {"escapes can build a comment opener", "^91^^91^^42^ x *]]Y", "Y"},
      {"one character", "A", "A"},
      {"one caret", "^", "^"},
      {"empty text", "", ""},
      {"blanks inside a decimal escape", "^ 6 5 ^", "A"},
      {"high bytes stay as typed", "\xE9^233^\xFF", "\xE9\xE9\xFF"},
      {"escape yields a high byte", "^255^", "\xFF"},
      {"comment closer alone", "ok *]]", "ok *]]"},
      {"case-sensitive opener", "[[+ x *]]", "[[+ x *]]"},
      {"escape yields code 0 in the middle", "a^0^b", "a\0b"s},
  };
  for (const auto& c : cases) EXPECT_EQ(expandSendText(c.typed), c.sent) << c.name;
}

// The text between the carets, and the byte it must give, where -1 means the escape vanishes.
struct ValueCase {
  const char* name;
  std::string inner;
  int code;  // -1: the escape vanishes
};

TEST(EscapeValue, ReadingAndRange) {
  // Plain text reads leniently ("66xyz" gives 66, "&H41" gives 65), is rounded half to even and
  // kept to 0 to 255. With a b or h suffix, a bad digit gives 0 rather than vanishing, but nine
  // binary ones (256) still vanish.
  const ValueCase cases[] = {
      {"zero", "0", 0},
      {"upper end", "255", 255},
      {"just past the end", "256", -1},
      {"just past the end by rounding", "255.5", -1},
      {"rounds down to the upper end", "254.5", 254},
      {"small negative rounds to zero", "-0.4", 0},
      {"half below zero rounds to zero", "-0.5", 0},
      {"negative", "-1", -1},
      {"beyond 32 bits", "4294967296", -1},
      {"beyond double", "1e999", -1},
      {"exponent", "1e2", 100},
      {"lenient prefix", "&H41", 65},
      {"stops at a letter", "66xyz", 66},
      {"high byte is not a number", "\xE9", 0},
      {"binary eight ones", "11111111b", 255},
      {"binary nine digits", "100000000b", -1},
      {"binary with a bad digit", "102b", 0},
      {"hex FF", "FFh", 255},
      {"hex with leading zeros", "000FFh", 255},
      {"hex with a blank is not hex", "4 1h", 0},
  };
  for (const auto& c : cases) {
    const auto value = escapeValue(c.inner);
    // A vanishing escape must give no value at all; any other escape must give exactly one byte of
    // the listed code.
    if (c.code < 0)
      EXPECT_FALSE(value) << c.name;
    else
      EXPECT_EQ(value, std::optional<unsigned char>(static_cast<unsigned char>(c.code))) << c.name;
  }
}

// Whatever is typed, expansion only shortens a text (an escape of two or more
// characters gives at most one, a comment gives none) and never empties one.
TEST(ExpandSendText, NeverLongerAndNeverEmptied) {
  // Carets and brackets are repeated so that escapes and comment openers come up often. The NUL is
  // appended as a single char so it is one of the picks.
  const std::string alphabet = "^^^^[[[***]]]0123456789bBhHdD.- AZaz\r\n\xE9\xFF\x01"s + '\0';
  // A fixed seed makes the 50000 texts the same on every run, so a failing text shows up again.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<size_t> length(0, 40);
  for (int i = 0; i < 50000; ++i) {
    std::string typed;
    for (size_t n = length(random); n > 0; --n) typed.push_back(alphabet[pick(random)]);
    const std::string sent = expandSendText(typed);
    // ASSERT stops at the first text that breaks a rule and prints it in quotes.
    ASSERT_LE(sent.size(), typed.size()) << '"' << typed << '"';
    ASSERT_EQ(sent.empty(), typed.empty()) << '"' << typed << '"';
    // Without a caret or a comment opener there is nothing to expand.
    if (typed.find('^') == std::string::npos && typed.find("[[*") == std::string::npos) {
      ASSERT_EQ(sent, typed);
    }
  }
}

}  // namespace
