/*
 * Table checks for the number helpers. readNumber reads leniently and stops at the first character
 * it cannot use. readNumberStrict gives no result unless the whole text, apart from surrounding
 * blanks, is a number. roundHalfEven rounds ties to the even neighbour and refuses results outside
 * the range it is given. numberToBase and baseToNumber convert to and from digit strings, and the
 * last test ties them together over 0 to 255.
 */
#include "util/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace msm;

struct ReadCase {
  const char* name;
  std::string text;
  double value;
};

// Worked readings: "1.2.3" gives 1.2 because a second point ends the number, "3e" gives 3 because
// an exponent with no digits is dropped, and "&HFF" gives 255 through the hex prefix, while "&X1"
// gives 0 because only &H and &O are prefixes.
TEST(ReadNum, LenientReading) {
  const ReadCase cases[] = {
      {"plain", "9600", 9600},
      {"leading blanks", "  19200", 19200},
      {"blanks inside", "1 2\t3\n4", 1234},
      {"stops at letter", "12abc", 12},
      {"not a number", "abc", 0},
      {"empty", "", 0},
      {"sign", "-1", -1},
      {"plus", "+7", 7},
      {"sign alone", "-", 0},
      {"fraction", "12.5", 12.5},
      {"leading point", ".5", 0.5},
      {"second point stops", "1.2.3", 1.2},
      {"exponent", "1e3", 1000},
      {"exponent sign", "25E-1", 2.5},
      {"exponent without digits", "3e", 3},
      {"hex prefix", "&HFF", 255},
      {"hex lower", "&h1a", 26},
      {"octal prefix", "&O17", 15},
      {"bad prefix", "&X1", 0},
      {"comma is not a point", "1,5", 1},
  };
  // EXPECT_DOUBLE_EQ allows a few units of rounding in the last place, so fractional results such
  // as 12.5 or 0.5 compare reliably.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(readNumber(c.text), c.value) << c.name;
}

TEST(ReadNum, StrictReadingNeedsTheWholeText) {
  // Leading zeros and surrounding blanks are accepted, but anything left after the number,
  // including a blank between digits, fails the strict read.
  EXPECT_EQ(readNumberStrict("05"), 5.0);
  EXPECT_EQ(readNumberStrict(" 12 "), 12.0);
  EXPECT_FALSE(readNumberStrict("x"));
  EXPECT_FALSE(readNumberStrict("12abc"));
  EXPECT_FALSE(readNumberStrict(""));
  EXPECT_FALSE(readNumberStrict("1 2"));
}

TEST(RoundEven, HalvesGoToEvenAndRangeIsEnforced) {
  // Ties go to the even neighbour: 12.5 to 12, 13.5 to 14, -0.5 to 0. 255.6 rounds to 256, past
  // the upper bound, so there is no result.
  EXPECT_EQ(roundHalfEven(12.5, 0, 255), 12);
  EXPECT_EQ(roundHalfEven(13.5, 0, 255), 14);
  EXPECT_EQ(roundHalfEven(-0.5, -10, 10), 0);
  EXPECT_EQ(roundHalfEven(2.6, 0, 255), 3);
  EXPECT_FALSE(roundHalfEven(255.6, 0, 255));
  EXPECT_FALSE(roundHalfEven(-1, 0, 255));
  // Infinity and 1e300 round outside any int32 range and give no result.
  EXPECT_FALSE(roundHalfEven(std::numeric_limits<double>::infinity(), 0, 255));
  EXPECT_FALSE(roundHalfEven(1e300, INT32_MIN, INT32_MAX));
}

TEST(PlainDecimal, WholeAndFractional) {
  EXPECT_EQ(plainDecimal(9600), "9600");
  EXPECT_EQ(plainDecimal(0), "0");
  EXPECT_EQ(plainDecimal(-3), "-3");
  EXPECT_EQ(plainDecimal(2.5), "2.5");
}

TEST(NumToBase, Digits) {
  // Digits above 9 are upper-case letters: 255 in base 16 is "FF", and 35 in base 36 is "Z".
  EXPECT_EQ(numberToBase(0, 2), "0");
  EXPECT_EQ(numberToBase(5, 2), "101");
  EXPECT_EQ(numberToBase(255, 2), "11111111");
  EXPECT_EQ(numberToBase(255, 16), "FF");
  EXPECT_EQ(numberToBase(35, 36), "Z");
}

TEST(NumToBase, OutsideItsDomainItEndsAtOnce) {
  // A negative value keeps its sign, bases below 2 and non-finite values give an empty string, a
  // fraction is dropped (6.9 gives 110, which is 6), and 1e300 is just under 2 to the 997th power,
  // so it needs 997 binary digits.
  EXPECT_EQ(numberToBase(-5, 2), "-101");
  EXPECT_EQ(numberToBase(5, 1), "");
  EXPECT_EQ(numberToBase(5, 0), "");
  EXPECT_EQ(numberToBase(5, -2), "");
  EXPECT_EQ(numberToBase(std::nan(""), 2), "");
  EXPECT_EQ(numberToBase(std::numeric_limits<double>::infinity(), 2), "");
  EXPECT_EQ(numberToBase(1e300, 2).size(), 997u);
  EXPECT_EQ(numberToBase(6.9, 2), "110");
}

TEST(BaseToNum, Digits) {
  const struct {
    std::string text;
    int16_t base;
    double value;
  } cases[] = {
      {"", 2, 0},          {"", 16, 0},        {"FF", 16, 255},     {"00001101", 2, 13},
      {"ff", 16, 0},       {"12", 2, 0},       {"1G", 16, 0},       {"0D", 16, 13},
      {" 1", 2, 0},        {"1:", 16, 0},      {"-1", 16, 0},       {"Z", 36, 35},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(baseToNumber(c.text, c.base), c.value) << c.text << " base " << c.base;
}

TEST(BaseToNum, RoundTripsEveryCode) {
  // numberToBase gives unpadded digits; every value from 0 to 255 must read back unchanged.
  for (int v = 0; v <= 255; ++v) EXPECT_EQ(baseToNumber(numberToBase(v, 2), 2), v);
}
