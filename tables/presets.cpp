/*
 * Fills a code table from a chosen preset. Each preset is a list of steps: ranges that write one
 * form of text for every code in them, then single mnemonic texts. Steps run in order, so a later
 * step overwrites what an earlier one wrote for the same code.
 */
#include "tables/presets.h"

#include "util/numbers.h"

namespace msm {

namespace {

// Zeros go on the left only when the digits are short; longer digits are kept whole.
std::string padLeft(std::string digits, size_t width) {
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

PresetStep fill(Form form, int first, int last) { return {PresetStep::Fill, form, first, last, {}}; }

PresetStep memonic(int code, const char* text) {
  return {PresetStep::Mnemonic, Form::Empty, code, code, text};
}

}  // namespace

std::string formText(Form form, int c) {
  switch (form) {
    case Form::Character:
      // The byte itself as a one-character text; codes above 127 become the char with the same
      // bits.
      return std::string(1, static_cast<char>(c));
    case Form::Decimal:
      return "[" + std::to_string(c) + "]";
    case Form::Hexadecimal:
      return "[" + padLeft(numberToBase(c, 16), 2) + "]";
    case Form::Binary:
      // Example: 5 gives "[00000101]" when numberToBase yields "101".
      return "[" + padLeft(numberToBase(c, 2), 8) + "]";
    case Form::Empty:
      break;
  }
  // Empty gives an empty text, which is what the Clear preset writes into every code.
  return {};
}

// Function-local statics are built once on the first call, so the returned references stay valid
// for the rest of the program.
const std::vector<PresetStep>& presetSteps(Preset preset) {
  // The ranges of each preset abut and cover 0..255, so a preset never
  // depends on what the table held before it.
  static const std::vector<PresetStep> hex = {fill(Form::Hexadecimal, 0, 255)};
  static const std::vector<PresetStep> dec = {fill(Form::Decimal, 0, 255)};
  static const std::vector<PresetStep> ascii1 = {fill(Form::Character, 0, 255)};
  static const std::vector<PresetStep> ascii2 = {
      fill(Form::Decimal, 0, 31),
      fill(Form::Character, 32, 126),
      fill(Form::Decimal, 127, 160),
      fill(Form::Character, 161, 255),
  };
  static const std::vector<PresetStep> ascii3 = {
      fill(Form::Hexadecimal, 0, 31),
      fill(Form::Character, 32, 126),
      fill(Form::Hexadecimal, 127, 160),
      fill(Form::Character, 161, 255),
  };
  // The mnemonics come after the ranges and replace the decimal texts of
  // their codes.
  static const std::vector<PresetStep> vektal = {
      fill(Form::Decimal, 0, 31),    fill(Form::Character, 32, 126),
      fill(Form::Decimal, 127, 255), memonic(0, "[NUL]"),
      memonic(1, "[SOH]"),           memonic(2, "[STX]"),
      memonic(3, "[ETX]"),           memonic(4, "[EOT]"),
      memonic(5, "[ENQ]"),           memonic(6, "[ACK]"),
      memonic(7, "[BEL]"),           memonic(8, "[BackSpace]"),
      memonic(9, "[HTAB]"),          memonic(10, "[LF]"),
      memonic(11, "[VTAB]"),         memonic(12, "[FF]"),
      memonic(13, "[CR]"),           memonic(21, "[NAK]"),
      memonic(27, "[ESC]"),
  };
  static const std::vector<PresetStep> bin = {fill(Form::Binary, 0, 255)};
  static const std::vector<PresetStep> clear = {fill(Form::Empty, 0, 255)};

  switch (preset) {
    case Preset::Hex:
      return hex;
    case Preset::Dec:
      return dec;
    case Preset::Ascii1:
      return ascii1;
    case Preset::Ascii2:
      return ascii2;
    case Preset::Ascii3:
      return ascii3;
    case Preset::Vektal:
      return vektal;
    case Preset::Bin:
      return bin;
    // Clear, like any value outside the listed cases, falls through to the all-empty list.
    case Preset::Clear:
      break;
  }
  return clear;
}

void applyPreset(CarTable& table, Preset preset) {
  for (const PresetStep& step : presetSteps(preset)) {
    if (step.kind == PresetStep::Mnemonic) {
      // A mnemonic writes its one code and skips the range loop.
      table[step.first] = step.text;
      continue;
    }
    // Both ends are inclusive: fill(Form::Character, 32, 126) writes 95 entries.
    for (int c = step.first; c <= step.last; ++c) table[c] = formText(step.form, c);
  }
}

}  // namespace msm
