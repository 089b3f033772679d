#pragma once
// Table presets as lists of steps, so the window and the tests run the very
// same steps.
#include <string>
#include <vector>

#include "core/recorder.h"

namespace msm {

enum class Form { Character, Decimal, Hexadecimal, Binary, Empty };

// Entry text of code c in a form: "A", "[65]", "[41]", "[01000001]", "".
std::string formText(Form form, int c);

// One step: fill codes first..last with a form, or set one code to text.
struct PresetStep {
  enum Kind { Fill, Mnemonic } kind;
  Form form;
  int first;
  int last;
  std::string text;  // Mnemonic only
};

enum class Preset { Hex, Dec, Ascii1, Ascii2, Ascii3, Vektal, Bin, Clear };

const std::vector<PresetStep>& presetSteps(Preset preset);

// Runs the steps on a table.
void applyPreset(CarTable& table, Preset preset);

}  // namespace msm
