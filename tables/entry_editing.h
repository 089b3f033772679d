#pragma once
// The editor's two boxes as data: what a code box text selects, and how an
// entry of the table shows in the text box and comes back from it.
#include <QString>
#include <string>
#include <string_view>

namespace msm {

// What the code box's text asks for, read leniently (empty reads as 0).
struct CodeBoxReading {
  enum Kind {
    Code,      // select `code`
    TooHigh,   // above 255: the box holds "255" instead
    Negative,  // below 0 (only a paste gets there): both boxes empty
  } kind;
  int code = 0;
};
CodeBoxReading readCodeBox(std::string_view text);

// The text box breaks lines where the entry holds CR LF. A lone CR or LF has
// no line break of its own there, so it shows as its control picture (U+240D,
// U+240A): an entry comes back from the box byte for byte.
QString entryAsBoxText(std::string_view entry);
// The box's raw text (QTextDocument::toRawText) as entry bytes: every line
// break is CR LF, the control pictures are their codes again, and a character
// beyond the 8-bit set becomes "?".
std::string entryFromBoxText(const QString& raw);

}  // namespace msm
