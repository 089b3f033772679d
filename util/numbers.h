#pragma once
// Number reading and bases, shared by every box where typed text becomes a
// number. All of them are total: they never throw and never loop forever.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace msm {

// Lenient reading: blanks, tabs and line feeds are skipped wherever they
// stand; an optional sign, digits, one '.', an optional exponent, or "&H" /
// "&O" for hexadecimal / octal. Reading stops at the first character that
// cannot continue the number; text that does not begin with one reads as 0.
double readNumber(std::string_view text);

// The whole text must be a number (blanks around it allowed).
std::optional<double> readNumberStrict(std::string_view text);

// Nearest whole number, a half going to the even neighbour; nullopt when the
// result lies outside [lo, hi] (or the value is not finite).
std::optional<int64_t> roundHalfEven(double value, int64_t lo, int64_t hi);

// Plain decimal text of a value: "9600", "-3", "2.5", no exponent for whole
// numbers that fit 64 bits.
std::string plainDecimal(double value);

// Digits of value in base (most significant first, upper-case letters, no
// padding). Fractions are dropped; a negative value gets a leading '-'; a
// base below 2 or a value that is not finite gives an empty text.
std::string numberToBase(double value, int16_t base);

// Value of a digit text in base. Any character that is not a digit below the
// base makes the whole result 0; an empty text is 0.
double baseToNumber(std::string_view text, int16_t base);

}  // namespace msm
