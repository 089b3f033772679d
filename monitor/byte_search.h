#pragma once
// What the search bar looks for, and where it is: typed text or hex bytes
// turned into a byte pattern, and every place a pattern stands in 8-bit
// data. No widget here; the views map the places onto what they draw.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace msm {

struct SearchPattern {
  std::string bytes;      // what to look for; empty: nothing to look for
  bool foldCase = false;  // letters match in either case
  std::string problem;    // why the typed text is no pattern; empty when it is
  bool valid() const { return problem.empty(); }
};

// Hex bytes as engineers write them: "0D 0A", "0d0a", "0x0D,0x0A", "D A".
// Blanks and commas separate; a group of digits is read two by two, and a
// lone digit is a byte of its own. A group of odd length above one, or any
// other character, makes the text no pattern.
SearchPattern hexPattern(std::string_view typed);

// Typed text as 8-bit characters (Latin-1): it matches regardless of case
// unless it holds a capital letter. A character beyond Latin-1 can never
// stand in the traffic, so the text is no pattern then.
SearchPattern textPattern(const std::u16string& typed);

// Where the pattern starts in data, left to right, matches not overlapping;
// at most `most` of them.
std::vector<size_t> findAll(std::string_view data, const SearchPattern& pattern, size_t most = SIZE_MAX);

// The next match from a current one: index `current` of `count` moved one
// step forward or back, round the ends; the first (or the last, going back)
// when there is no current match (-1).
int stepMatch(int current, int count, bool forward);

}  // namespace msm
