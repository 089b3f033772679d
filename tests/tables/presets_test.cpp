/*
 * Checks how codes are rendered as text and how each preset fills a 256-entry CarTable. formText
 * turns a code into a bare character, a bracketed decimal, two-digit hex or eight-digit binary
 * text, or nothing. The preset tests build fresh tables through applied and loop over kAllPresets.
 * They cover entries at range edges, Vektal's sixteen mnemonics, whole-range read-back and
 * independence from the earlier table contents. The last test covers the order and end column of
 * the steps the window replays.
 */
#include "tables/presets.h"

#include <gtest/gtest.h>

#include <string>

#include "util/numbers.h"

using namespace msm;

namespace {

// Gives a readable label only for failure messages; the "?" fallback is reached only by a value
// outside the eight listed enumerators.
const char* presetName(Preset p) {
  switch (p) {
    case Preset::Hex:
      return "HEX";
    case Preset::Dec:
      return "DEC";
    case Preset::Ascii1:
      return "ASCII 1";
    case Preset::Ascii2:
      return "ASCII 2";
    case Preset::Ascii3:
      return "ASCII 3";
    case Preset::Vektal:
      return "Vektal";
    case Preset::Bin:
      return "BIN";
    case Preset::Clear:
      return "Clear";
  }
  return "?";
}

// Loops over this array cover every preset, so a new enumerator must be added here for the
// order-independence and step tests to include it.
const Preset kAllPresets[] = {Preset::Hex,    Preset::Dec,    Preset::Ascii1, Preset::Ascii2,
                              Preset::Ascii3, Preset::Vektal, Preset::Bin,    Preset::Clear};

// Builds a one-byte string, so codes 0 and 255 give a real byte rather than an empty text; e.g.
// ch(0).size() is 1.
std::string ch(int c) { return std::string(1, static_cast<char>(c)); }

// Starts from a default CarTable, so the result shows only what applyPreset writes.
CarTable applied(Preset p) {
  CarTable t;
  applyPreset(t, p);
  return t;
}

}  // namespace

TEST(FormText, ExamplesOfEachForm) {
  struct Case {
    Form form;
    int code;
    std::string text;
  };
  // Each form is tried at 0, 7, 65 and 255; hex pads to two digits (7 gives "[07]"), binary to
  // eight (7 gives "[00000111]"), and decimal is not padded.
  const Case cases[] = {
      {Form::Character, 7, ch(7)},
      {Form::Character, 65, "A"},
      {Form::Character, 255, ch(255)},
      {Form::Character, 0, ch(0)},
      {Form::Decimal, 7, "[7]"},
      {Form::Decimal, 65, "[65]"},
      {Form::Decimal, 255, "[255]"},
      {Form::Decimal, 0, "[0]"},
      {Form::Hexadecimal, 7, "[07]"},
      {Form::Hexadecimal, 65, "[41]"},
      {Form::Hexadecimal, 255, "[FF]"},
      {Form::Hexadecimal, 0, "[00]"},
      {Form::Binary, 7, "[00000111]"},
      {Form::Binary, 65, "[01000001]"},
      {Form::Binary, 255, "[11111111]"},
      {Form::Binary, 0, "[00000000]"},
      {Form::Empty, 65, ""},
  };
  for (const auto& c : cases) {
    // The form is streamed as int so the failure message shows the enumerator's number.
    EXPECT_EQ(formText(c.form, c.code), c.text) << "form " << int(c.form) << " code " << c.code;
  }
  // The NUL character is a one-character text, not an empty one.
  EXPECT_EQ(formText(Form::Character, 0).size(), 1u);
}

TEST(Presets, EntriesAtTheEdgesOfTheRanges) {
  struct Case {
    Preset preset;
    int code;
    std::string text;
  };
  // Ascii2 shows 32..126 and 161..255 as characters and brackets the rest in decimal; Ascii3 uses
  // the same ranges with hex; Vektal names some control codes and writes decimal for everything
  // above 126, 161..255 included.
  const Case cases[] = {
      {Preset::Hex, 0, "[00]"},        {Preset::Hex, 10, "[0A]"},        {Preset::Hex, 171, "[AB]"},
      {Preset::Hex, 255, "[FF]"},      {Preset::Dec, 0, "[0]"},          {Preset::Dec, 9, "[9]"},
      {Preset::Dec, 10, "[10]"},       {Preset::Dec, 255, "[255]"},      {Preset::Bin, 0, "[00000000]"},
      {Preset::Bin, 65, "[01000001]"}, {Preset::Bin, 255, "[11111111]"}, {Preset::Ascii1, 0, ch(0)},
      {Preset::Ascii1, 13, "\r"},      {Preset::Ascii1, 255, ch(255)},   {Preset::Ascii2, 0, "[0]"},
      {Preset::Ascii2, 31, "[31]"},    {Preset::Ascii2, 32, " "},        {Preset::Ascii2, 126, "~"},
      {Preset::Ascii2, 127, "[127]"},  {Preset::Ascii2, 160, "[160]"},   {Preset::Ascii2, 161, ch(161)},
      {Preset::Ascii2, 255, ch(255)},  {Preset::Ascii3, 0, "[00]"},      {Preset::Ascii3, 31, "[1F]"},
      {Preset::Ascii3, 32, " "},       {Preset::Ascii3, 126, "~"},       {Preset::Ascii3, 127, "[7F]"},
      {Preset::Ascii3, 160, "[A0]"},   {Preset::Ascii3, 161, ch(161)},   {Preset::Vektal, 0, "[NUL]"},
      {Preset::Vektal, 1, "[SOH]"},    {Preset::Vektal, 7, "[BEL]"},     {Preset::Vektal, 8, "[BackSpace]"},
      {Preset::Vektal, 9, "[HTAB]"},   {Preset::Vektal, 10, "[LF]"},     {Preset::Vektal, 11, "[VTAB]"},
      {Preset::Vektal, 12, "[FF]"},    {Preset::Vektal, 13, "[CR]"},     {Preset::Vektal, 14, "[14]"},
      {Preset::Vektal, 20, "[20]"},    {Preset::Vektal, 21, "[NAK]"},    {Preset::Vektal, 22, "[22]"},
      {Preset::Vektal, 26, "[26]"},    {Preset::Vektal, 27, "[ESC]"},    {Preset::Vektal, 28, "[28]"},
      {Preset::Vektal, 31, "[31]"},    {Preset::Vektal, 32, " "},        {Preset::Vektal, 126, "~"},
      {Preset::Vektal, 127, "[127]"},  {Preset::Vektal, 160, "[160]"},   {Preset::Vektal, 161, "[161]"},
      {Preset::Vektal, 255, "[255]"},
  };
  for (const auto& c : cases) {
    // A new table is built per case, so no case sees another's table.
    EXPECT_EQ(applied(c.preset)[c.code], c.text) << presetName(c.preset) << " entry " << c.code;
  }
}

TEST(Presets, VektalHasExactlyItsSixteenMnemonics) {
  const CarTable t = applied(Preset::Vektal);
  int mnemonics = 0;
  for (int c = 0; c < 256; ++c) {
    // An entry counts as a mnemonic when it differs from Vektal's plain pattern (character for
    // 32..126, decimal otherwise); e.g. code 13 would be "[13]" but holds "[CR]".
    bool isMnemonic = t[c] != formText(c >= 32 && c <= 126 ? Form::Character : Form::Decimal, c);
    if (isMnemonic) {
      ++mnemonics;
      // The allowed codes are 0..13 (fourteen), 21 and 27, sixteen in all, so together with the
      // count below each of them must be a mnemonic.
      EXPECT_TRUE(c <= 13 || c == 21 || c == 27) << "unexpected mnemonic at " << c << ": " << t[c];
    }
  }
  EXPECT_EQ(mnemonics, 16);
}

TEST(Presets, WholeRangeFormsReadBackAsTheirCode) {
  const CarTable hex = applied(Preset::Hex), dec = applied(Preset::Dec), bin = applied(Preset::Bin),
                 ascii1 = applied(Preset::Ascii1), clear = applied(Preset::Clear);
  for (int c = 0; c < 256; ++c) {
    // Four bytes means a bracket, two hex digits and a bracket; ASSERT stops before substr reads
    // an entry of the wrong length.
    ASSERT_EQ(hex[c].size(), 4u) << c;
    // The digits between the brackets are read back in base 16; e.g. "[AB]" gives "AB", which is
    // 171.
    EXPECT_EQ(baseToNumber(hex[c].substr(1, 2), 16), c) << hex[c];
    ASSERT_EQ(bin[c].size(), 10u) << c;
    // Ten bytes are two brackets and eight binary digits, read back in base 2.
    EXPECT_EQ(baseToNumber(bin[c].substr(1, 8), 2), c) << bin[c];
    EXPECT_EQ(dec[c], "[" + std::to_string(c) + "]");
    EXPECT_EQ(ascii1[c], ch(c));
    EXPECT_TRUE(clear[c].empty()) << c;
  }
}

// Each preset gives every code one text, so nothing of the table before it
// may survive.
TEST(Presets, ResultDoesNotDependOnTheTableBefore) {
  // Every entry holds text no preset produces, line ends included, so any entry a preset left
  // unwritten would differ from the fromEmpty table.
  CarTable junk;
  for (int c = 0; c < 256; ++c) junk[c] = "junk" + std::to_string(c) + "\r\n";
  for (Preset p : kAllPresets) {
    CarTable fromJunk = junk;
    applyPreset(fromJunk, p);
    const CarTable fromEmpty = applied(p);
    // Every ordered pair is tried, a preset applied over itself included.
    for (Preset before : kAllPresets) {
      CarTable fromOther = applied(before);
      applyPreset(fromOther, p);
      EXPECT_EQ(fromOther, fromEmpty) << presetName(before) << " then " << presetName(p);
    }
    EXPECT_EQ(fromJunk, fromEmpty) << presetName(p);
  }
}

// The window writes the grid cell by cell, so the last step decides which
// column is current afterwards: 255 for all presets but Vektal, which ends on
// its last mnemonic, 27.
TEST(Presets, StepsEndOnTheColumnTheGridIsLeftOn) {
  for (Preset p : kAllPresets) {
    const auto& steps = presetSteps(p);
    ASSERT_FALSE(steps.empty()) << presetName(p);
    // The last step's last code is the column the grid ends on.
    EXPECT_EQ(steps.back().last, p == Preset::Vektal ? 27 : 255) << presetName(p);
  }
  // Starting at -1 lets the first mnemonic, at code 0, pass EXPECT_GT.
  int previous = -1;
  int memonics = 0;
  for (const PresetStep& s : presetSteps(Preset::Vektal)) {
    // Only mnemonic steps are checked for ascending order; other kinds of step are skipped.
    if (s.kind != PresetStep::Mnemonic) continue;
    ++memonics;
    EXPECT_GT(s.first, previous) << "mnemonics out of ascending order at " << s.first;
    previous = s.first;
  }
  // Sixteen matches the mnemonic count found in the table itself, so the steps and the table name
  // the same codes.
  EXPECT_EQ(memonics, 16);
}
