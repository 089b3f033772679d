/*
 * Checks the monitor's byte search. hexPattern turns typed hex into bytes with case folding off.
 * textPattern turns text into Latin-1 bytes and folds case only when no capital letter is typed.
 * findAll lists the offsets of non-overlapping matches, and stepMatch moves the current match
 * index with wrap-around. A refused pattern reports a problem text, holds no bytes and finds
 * nothing.
 */
#include "monitor/byte_search.h"

#include <gtest/gtest.h>

using namespace msm;

namespace {

TEST(HexPattern, ReadsTheWaysEngineersWriteBytes) {
  const struct {
    const char* name;
    const char* typed;
    std::string bytes;
  } cases[] = {
      {"pairs with blanks", "0D 0A", "\r\n"},
      {"one run of digits", "0d0a", "\r\n"},
      {"C style with commas", "0x0D,0x0A", "\r\n"},
      {"lone digits are bytes", "D A", "\r\n"},
      {"blanks around and tabs", "  01\t03 ", "\x01\x03"},
      {"every value", "00 7f 80 FF", std::string("\x00\x7F\x80\xFF", 4)},
      {"nothing typed", "   ", ""},
  };
  for (const auto& c : cases) {
    const SearchPattern p = hexPattern(c.typed);
    EXPECT_TRUE(p.valid()) << c.name << ": " << p.problem;
    EXPECT_EQ(p.bytes, c.bytes) << c.name;
    EXPECT_FALSE(p.foldCase) << c.name;
  }
}

TEST(HexPattern, RefusesWhatIsNoByte) {
  for (const char* typed : {"0D0", "0G", "0D 0A?", "0x", "1 2 3 45 678"}) {
    const SearchPattern p = hexPattern(typed);
    EXPECT_FALSE(p.valid()) << typed;
    EXPECT_TRUE(p.bytes.empty()) << typed;
    // The data holds raw CR LF bytes as well as their hex spelled out, so a refused pattern must
    // match neither.
    EXPECT_TRUE(findAll("\x0D\x0A 0D0A", p).empty()) << typed;
  }
}

TEST(TextPattern, CapitalsMakeTheCaseMatter) {
  EXPECT_TRUE(textPattern(u"ok").foldCase);
  EXPECT_FALSE(textPattern(u"OK").foldCase);
  // É is a capital letter, so case matters.
  EXPECT_FALSE(textPattern(u"\u00C9t\u00E9").foldCase);  // É
  EXPECT_TRUE(textPattern(u"\u00D7").foldCase);          // × is no letter
  EXPECT_EQ(textPattern(u"\u00E9\u00FF").bytes, "\xE9\xFF");
  const SearchPattern beyond = textPattern(u"\u20AC");
  EXPECT_FALSE(beyond.valid());
  // A pattern refused because of a character beyond Latin-1 finds nothing in any bytes.
  EXPECT_TRUE(findAll("\x80 \xAC ?", beyond).empty());
}

TEST(FindAll, FindsEveryPlaceOnce) {
  const struct {
    const char* name;
    std::string data;
    SearchPattern pattern;
    std::vector<size_t> at;
  } cases[] = {
      {"plain", "AT\rOK\rAT\r", textPattern(u"AT"), {0, 6}},
      {"folded both ways", "ok Ok oK OK", textPattern(u"ok"), {0, 3, 6, 9}},
      {"case kept", "ok Ok oK OK", textPattern(u"OK"), {9}},
      {"Latin-1 letters fold", "\xC9T\xC9 \xE9t\xE9", textPattern(u"\u00E9t\u00E9"), {0, 4}},
      {"no overlap", "AAAAA", textPattern(u"AA"), {0, 2}},
      {"at the very end", "xx\r\n", hexPattern("0D 0A"), {2}},
      {"NUL bytes", std::string("\0\0\x01\0", 4), hexPattern("00 01"), {1}},
      {"longer than the data", "ab", textPattern(u"abc"), {}},
      {"empty pattern finds nothing", "abc", textPattern(u""), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(findAll(c.data, c.pattern), c.at) << c.name;
  // With a third argument of 2, only the first two of the three matches are returned.
  EXPECT_EQ(findAll("ababab", textPattern(u"ab"), 2), (std::vector<size_t>{0, 2}));
}

TEST(StepMatch, GoesRoundTheEnds) {
  // -1 stands for no current match: forward goes to the first, backward to the last.
  EXPECT_EQ(stepMatch(-1, 3, true), 0);
  EXPECT_EQ(stepMatch(-1, 3, false), 2);
  EXPECT_EQ(stepMatch(2, 3, true), 0);
  EXPECT_EQ(stepMatch(0, 3, false), 2);
  EXPECT_EQ(stepMatch(1, 3, true), 2);
  EXPECT_EQ(stepMatch(5, 3, true), 0);  // a current match that has gone
  // With no matches at all the result is -1.
  EXPECT_EQ(stepMatch(0, 0, true), -1);
}

}  // namespace
