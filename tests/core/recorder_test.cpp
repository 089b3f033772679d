/*
 * Tests the recorder's text helpers, each as a pure function on plain values: formatting elapsed
 * seconds, converting clock times, deciding when a chunk gets a stamp, turning bytes into display
 * text through a per-code table, checking display limits and forming capture-file records. Most
 * tests are tables of named cases, so a failure reports the case name. Stamping carries a
 * StampState from one call to the next, and the sequences check that state after every chunk.
 */
#include "core/recorder.h"

#include <gtest/gtest.h>

#include <QTime>
#include <clocale>
#include <cstring>
#include <random>

#include "support/directions.h"
#include "util/numbers.h"

using namespace msm;
using msmtest::kRx;
using msmtest::kTx;

// At most seven significant digits with round-half-to-even, no leading zero before the point, no
// trailing zeros, and never an exponent. For example, 12345.678f keeps seven digits as 12345.68.
// 123456789.0f is stored as 123456792, which shows as 123456800. In 0.50390625 the eighth digit is
// an exact 5 after an even 2, so it stays .5039062.
TEST(ElapsedText, Forms) {
  struct Case {
    const char* name;
    float value;
    const char* text;
  };
  const Case cases[] = {
      {"zero", 0.0f, "0"},
      {"negative zero", -0.0f, "0"},
      {"power of two below one", 0.015625f, ".015625"},
      {"half", 0.5f, ".5"},
      {"one and a half", 1.5f, "1.5"},
      {"two and a half", 2.5f, "2.5"},
      {"seven digits rounded", 1.00390625f, "1.003906"},
      {"eighth digit rounds up", 2.0000007f, "2.000001"},
      {"eighth digit rounds down to whole", 2.0000002f, "2"},
      {"whole", 86400.0f, "86400"},
      {"whole one", 1.0f, "1"},
      {"just before midnight", 86399.5f, "86399.5"},
      {"needs rounding to seven", 12345.678f, "12345.68"},
      {"rounding carries into a new digit", 9.9999999f, "10"},
      {"tenth", 0.1f, ".1"},
      {"third", 1.0f / 3.0f, ".3333333"},
      {"negative below one", -0.25f, "-.25"},
      {"negative", -86399.5f, "-86399.5"},
      {"negative whole", -3.0f, "-3"},
      {"clock tick", 0.0078125f, ".0078125"},
      {"tie goes to even", 0.50390625f, ".5039062"},
      {"tie goes to even, upward", 0.51171875f, ".5117188"},
      {"tiny, plain form", 0.00001f, ".00001"},
      {"tiny negative", -0.000015f, "-.000015"},
      {"large, plain form", 123456789.0f, "123456800"},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsedText(c.value), c.text) << c.name;
}

TEST(ElapsedText, PointIsNotTheLocales) {
  // The program may run under a locale whose decimal separator is a comma.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The string is copied because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  std::string saved = old ? old : "C";
  // Either comma locale may be missing; if both are, the checks still run under the current
  // locale.
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  EXPECT_EQ(elapsedText(2.5f), "2.5");
  EXPECT_EQ(elapsedText(-0.25f), "-.25");
  // The locale is restored before the skip, since GTEST_SKIP returns from the test and later tests
  // must not inherit a comma locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!switched) GTEST_SKIP() << "no comma locale installed; checked under the current one only";
}

// When now is below last, midnight has passed and a day is added: 0.25 - 86399.5 + 86400 = .75.
TEST(Elapsed, SinglePrecisionAndMidnight) {
  struct Case {
    const char* name;
    float now, last;
    const char* text;
  };
  const Case cases[] = {
      {"same tick", 50000.25f, 50000.25f, "0"},
      {"quarter second", 50000.5f, 50000.25f, ".25"},
      {"one and 1/256", 1.00390625f, 0.0f, "1.003906"},
      {"midnight crossed", 0.25f, 86399.5f, ".75"},
      {"midnight crossed, exactly at midnight", 0.0f, 86399.0f, "1"},
      {"midnight crossed, a few seconds", 2.0f, 86398.0f, "4"},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsedText(elapsedSeconds(c.now, c.last)), c.text) << c.name;
  // Near the end of the day single precision holds time in steps of 1/128 s,
  // so 10 ms between two readings shows as two steps.
  float before = secondsSinceMidnight(QTime(23, 59, 59, 980));
  float after = secondsSinceMidnight(QTime(23, 59, 59, 990));
  EXPECT_EQ(elapsedText(elapsedSeconds(after, before)), ".015625");
}

TEST(SecondsSinceMidnight, KeepsMilliseconds) {
  EXPECT_EQ(secondsSinceMidnight(QTime(0, 0, 0, 0)), 0.0f);
  EXPECT_EQ(secondsSinceMidnight(QTime(0, 0, 1, 500)), 1.5f);
  EXPECT_EQ(secondsSinceMidnight(QTime(14, 2, 37, 250)), 50557.25f);
  EXPECT_EQ(secondsSinceMidnight(QTime(23, 59, 59, 500)), 86399.5f);
  // 0.015 has no exact float; the expected value is the float literal nearest it, so the
  // conversion must land on that same float.
  EXPECT_EQ(secondsSinceMidnight(QTime(0, 0, 0, 15)), 0.015f);
}

// One chunk after another through timeStamp: the stamp, and the state after.
struct StampStep {
  // Direction of the chunk handed to timeStamp.
  Direction direction;
  float now;
  // Expected stamp text; an empty string means the chunk is not stamped.
  const char* stamp;
};

struct StampSequence {
  const char* name;
  // State as it stands before the first chunk: the direction last stamped and the time last seen.
  StampState start;
  std::vector<StampStep> steps;
};

// The table shows the rules. A chunk is stamped when its direction differs from the last stamped
// one, except for a device chunk in the same direction, which is not. The stamp measures from the
// previous chunk's time, stamped or not: after Rx at 12 and 13.25, Tx at 14 shows [.75].
TEST(TimeStamp, Sequences) {
  const StampSequence sequences[] = {
      {"first device chunk after start-up is not stamped", {kRx, 100.0f}, {{kRx, 100.5f, ""}}},
      {"first application chunk is stamped from start-up", {kRx, 100.0f}, {{kTx, 102.5f, "[2.5]"}}},
      {"device chunk moves the reference even unstamped",
       {kRx, 100.0f},
       {{kRx, 101.0f, ""}, {kTx, 101.25f, "[.25]"}}},
      {"three device chunks then one application chunk",
       {kTx, 10.0f},
       {{kRx, 11.0f, "[1]"}, {kRx, 12.0f, ""}, {kRx, 13.25f, ""}, {kTx, 14.0f, "[.75]"}}},
      {"AT then OK", {kRx, 5.0f}, {{kTx, 5.25f, "[.25]"}, {kRx, 6.75f, "[1.5]"}}},
      {"change within one tick", {kTx, 7.0f}, {{kRx, 7.0f, "[0]"}}},
      {"change across midnight", {kTx, 86399.5f}, {{kRx, 0.25f, "[.75]"}}},
      {"stamps off for a while: measured from the last stamped chunk",
       {kRx, 20.0f},
       {{kTx, 21.0f, "[1]"}, /* switched off, chunks not seen, switched on: */ {kRx, 60.5f, "[39.5]"}}},
  };
  for (const auto& seq : sequences) {
    StampState state = seq.start;
    Direction lastStamped = seq.start.lastDirection;
    for (size_t i = 0; i < seq.steps.size(); ++i) {
      const auto& step = seq.steps[i];
      EXPECT_EQ(timeStamp(state, step.direction, step.now), step.stamp) << seq.name << ", chunk " << i;
      // Only a stamped chunk changes the expected direction; lastTime follows every chunk.
      if (*step.stamp) lastStamped = step.direction;
      EXPECT_EQ(state.lastDirection, lastStamped) << seq.name << ", chunk " << i;
      EXPECT_EQ(state.lastTime, step.now) << seq.name << ", chunk " << i;
    }
  }
}

// An empty CarTable entry means the byte is copied as itself; all 256 codes are checked, NUL and
// high bytes included.
TEST(RenderChunk, EmptyTableShowsEveryByteAsItself) {
  CarTable table{};
  std::string chunk;
  for (int code = 0; code < 256; ++code) chunk += char(code);
  std::string out;
  renderChunk(out, table, chunk);
  EXPECT_EQ(out, chunk);
}

TEST(RenderChunk, Entries) {
  CarTable table{};
  table[13] = "[CR]";
  table[10] = "[LF]\r\n";  // an entry may carry its own line break
  table['A'] = "<65>";
  table[0] = "[NUL]";
  table[255] = "\xFF\xFF";
  table['x'] = "y";
  // Exactly sixteen characters long.
  table['s'] = "[sixteen chars!]";

  struct Case {
    const char* name;
    std::string chunk;
    std::string text;
  };
  const Case cases[] = {
      {"mnemonic for CR", "OK\r", "OK[CR]"},
      {"line break only where an entry has one", "OK\r\n", "OK[CR][LF]\r\n"},
      {"multi-character entry", "AT", "<65>T"},
      {"NUL has an entry", std::string("a\0b", 3), "a[NUL]b"},
      {"high code", "\xFF", "\xFF\xFF"},
      {"single-character entry", "xx", "yy"},
      {"nothing in the table", "hello", "hello"},
      {"empty chunk", "", ""},
      {"entry filling a whole slot", "sxs", "[sixteen chars!]y[sixteen chars!]"},
  };
  for (const auto& c : cases) {
    std::string out;
    renderChunk(out, table, c.chunk);
    EXPECT_EQ(out, c.text) << c.name;
  }
  // One long entry anywhere in the table takes every character the long way.
  CarTable withLong = table;
  withLong['L'] = "[a rather long mnemonic]";
  for (const auto& c : cases) {
    std::string out;
    renderChunk(out, withLong, c.chunk);
    EXPECT_EQ(out, c.text) << c.name << " (long entry present)";
  }
  std::string out;
  renderChunk(out, withLong, "xLx");
  EXPECT_EQ(out, "y[a rather long mnemonic]y");
}

TEST(RenderChunk, AppendsToWhatIsThere) {
  CarTable table{};
  table[13] = "[CR]";
  // renderChunk appends, so a stamp already in the output stays in front of the chunk.
  std::string out = "[.25]";
  renderChunk(out, table, "AT\r");
  renderChunk(out, table, "\r");
  EXPECT_EQ(out, "[.25]AT[CR][CR]");
}

TEST(RenderChunk, LargeChunkMatchesOneByOne) {
  // A big chunk of random bytes through a table where every other code has an
  // entry of varying length, against a plain lookup per character.
  CarTable table{};
  // Even codes get "[n]" and odd codes stay empty, except 7, which gets a line break, so entry
  // lengths of 2, 3, 4 and 5 all occur.
  for (int code = 0; code < 256; code += 2) table[code] = "[" + std::to_string(code) + "]";
  table[7] = "\r\n";
  // A fixed seed keeps the random chunk the same on every run.
  std::mt19937 random(1234);
  std::string chunk(1 << 20, '\0');
  for (char& c : chunk) c = char(random() & 0xFF);

  std::string expected;
  // Reference built one byte at a time straight from the table.
  for (unsigned char c : chunk) expected += table[c].empty() ? std::string(1, char(c)) : table[c];

  std::string out = "head";
  renderChunk(out, table, chunk);
  // The size is checked first so that a mismatch is reported as a length before the large compare;
  // the first four characters are the kept "head".
  ASSERT_EQ(out.size(), expected.size() + 4);
  EXPECT_TRUE(out.compare(4, std::string::npos, expected) == 0);
}

TEST(RenderedLength, MatchesTheRenderedText) {
  // Odd lengths reach the tail that is summed a byte at a time; an entry too
  // long for the table of pairs takes the plain way.
  CarTable mnemonics{};
  for (int code = 0; code < 256; code += 3) mnemonics[code] = "<" + std::to_string(code) + ">";
  CarTable huge = mnemonics;
  // One 40000-character entry forces the plain path for the whole table.
  huge[200] = std::string(40000, 'h');
  std::mt19937 random(99);
  for (const CarTable* entries : {&mnemonics, &huge}) {
    const RenderTable table(*entries);
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5), size_t(7), size_t(4096 + 3)}) {
      std::string chunk(size, '\0');
      for (char& c : chunk) c = char(random() & 0xFF);
      std::string out;
      renderChunk(out, table, chunk);
      // renderedLength must predict exactly what renderChunk produces for the same RenderTable.
      EXPECT_EQ(renderedLength(table, chunk), int64_t(out.size())) << size << (entries == &huge ? " huge" : "");
    }
  }
}

// The display clears when current plus adding exceeds the limit: 24990+10 = 25000 stays, 24990+11
// clears. A limit of 0 or below clears before any non-empty chunk. The cases read "abc" as 0 and
// "12abc" as 12, so 10+2 stays and 10+3 clears.
TEST(DisplayOverflows, Limits) {
  struct Case {
    const char* name;
    int64_t current, adding;
    double limit;
    bool clears;
  };
  const Case cases[] = {
      {"up to the limit exactly", 24990, 10, 25000, false},
      {"one past the limit", 24990, 11, 25000, true},
      {"limit 0 clears before every chunk", 0, 1, readNumber("abc"), true},
      {"limit 0 with an empty display", 0, 3, 0, true},
      {"limit read from 12abc", 10, 2, readNumber("12abc"), false},
      {"limit read from 12abc, one more", 10, 3, readNumber("12abc"), true},
      {"negative limit", 0, 1, -5, true},
      {"fractional limit", 10, 0, 10.5, false},
      {"fractional limit passed", 10, 1, 10.5, true},
      {"huge limit", 1'000'000'000'000, 1'000'000, 1e300, false},
      {"chunk alone beyond the limit", 0, 30000, 25000, true},
  };
  for (const auto& c : cases) EXPECT_EQ(displayOverflows(c.current, c.adding, c.limit), c.clears) << c.name;
}

// True when "[plain]" appears anywhere in the name in any letter case; the brackets must be square
// and nothing may stand inside them.
TEST(IsPlainCapture, Names) {
  struct Case {
    const char* name;
    bool plain;
  };
  const Case cases[] = {
      {"log[plain]", true},    {"raw[PLAIN]", true}, {"[PlAiN]x", true},  {"a[plain]b[plain]", true},
      {"plain", false},        {"[plain", false},    {"[ plain]", false}, {"", false},
      {"Capture_file", false}, {"[PLAIN)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlainCapture(c.name), c.plain) << c.name;
}

// Normal records get an "RX:" or "TX:" label and a CR LF, and the text is kept as given. Plain
// records get neither, and the upper-case labels are removed from the text: first every "RX:" in
// one pass, then every "TX:". Thus "TRX:X:" becomes "TX:" and then "", while in "RRX:X:" the "RX:"
// left by the removal stays.
TEST(CaptureRecord, Records) {
  struct Case {
    const char* name;
    Direction direction;
    std::string text;
    bool plain;
    std::string record;
  };
  const Case cases[] = {
      {"received", kRx, "OK", false, "RX:OK\r\n"},
      {"transmitted", kTx, "AT", false, "TX:AT\r\n"},
      {"stamp included", kTx, "[.25]AT", false, "TX:[.25]AT\r\n"},
      {"mnemonic keeps the record on one line", kRx, "[CR]", false, "RX:[CR]\r\n"},
      {"raw CR breaks the line", kRx, "OK\r", false, "RX:OK\r\r\n"},
      {"normal mode keeps labels in the data", kRx, "TX:RX:", false, "RX:TX:RX:\r\n"},
      {"plain: label gone, no line end", kTx, "[.25]AT", true, "[.25]AT"},
      {"plain received", kRx, "[1.5]OK", true, "[1.5]OK"},
      {"plain: TX: in the data removed", kRx, "aTX:b", true, "ab"},
      {"plain: RX: in the data removed", kTx, "RX:RX:z", true, "z"},
      {"plain: lower case kept", kRx, "tx:rx:", true, "tx:rx:"},
      {"plain: all labels", kTx, "RX:TX:", true, ""},
      {"plain: one pass, what the removal joins stays", kRx, "RRX:X:", true, "RX:"},
      {"plain: RX: removed before TX:", kTx, "TRX:X:", true, ""},
      {"plain: TX: removal does not revisit RX:", kRx, "RTX:X:", true, "RX:"},
      {"plain: 8-bit data", kRx, std::string("\0\xFF", 2), true, std::string("\0\xFF", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(captureRecord(c.direction, c.text, c.plain), c.record) << c.name;
}
