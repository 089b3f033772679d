#pragma once
// The send line's text format, shared with the macro files: an escape between
// two carets stands for one character code ("^13^", "^0Dh^", "^1101b^"), and a
// comment between "[[*" and "*]]" is dropped. Bytes stay bytes: a typed 0xE9
// goes out as 0xE9.
#include <optional>
#include <string>
#include <string_view>

namespace msm {

// What the text of one escape (between its carets) stands for: a final
// "B"/"b" reads the rest as binary digits, a final "H"/"h" as upper-case
// hexadecimal digits, anything else is read leniently as a decimal number
// (text that is not a number is 0). The value is rounded half to even; one
// outside 0..255 gives nothing, and the escape vanishes.
std::optional<unsigned char> escapeValue(std::string_view inner);

// The text as it goes out: escapes first over the typed text, then comments
// over the result. An escape or comment without its closer goes out as
// typed, and a pass never turns a non-empty text into an empty one, so a
// text made only of vanishing escapes or comments is sent unchanged. The
// result is never longer than the typed text.
std::string expandSendText(std::string_view typed);

}  // namespace msm
