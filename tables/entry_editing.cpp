/*
 * Reads the code box's number and converts an entry's bytes to and from the text box's characters,
 * keeping each byte at the character of the same code.
 */
#include "tables/entry_editing.h"

#include "util/numbers.h"

namespace msm {

namespace {

constexpr char16_t kCrPicture = 0x240D;
constexpr char16_t kLfPicture = 0x240A;

}  // namespace

CodeBoxReading readCodeBox(std::string_view text) {
  const double value = readNumber(text);
  if (value > 255) return {CodeBoxReading::TooHigh};
  if (value < 0) return {CodeBoxReading::Negative};
  // Between 0 and 255 a value always rounds into the range.
  return {CodeBoxReading::Code, int(roundHalfEven(value, 0, 255).value_or(0))};
}

QString entryAsBoxText(std::string_view entry) {
  QString shown;
  shown.reserve(qsizetype(entry.size()));
  for (size_t i = 0; i < entry.size(); ++i) {
    // The cast to unsigned char keeps bytes above 127 at the Latin-1 character of the same code
    // instead of a negative value.
    const auto c = static_cast<unsigned char>(entry[i]);
    // Example: "A\r\nB\r" shows as A, a line break, B and the CR picture; ++i skips the LF already
    // shown.
    if (c == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') {
      shown += QChar('\n');
      ++i;
    } else if (c == '\r') {
      shown += QChar(kCrPicture);
    } else if (c == '\n') {
      shown += QChar(kLfPicture);
    } else {
      shown += QChar(char16_t(c));
    }
  }
  return shown;
}

std::string entryFromBoxText(const QString& raw) {
  std::string entry;
  entry.reserve(size_t(raw.size()));
  for (const QChar ch : raw) {
    const char16_t u = ch.unicode();
    // The paragraph and line separators Qt may put in raw text, and a plain newline, each become
    // one CR LF.
    if (u == QChar::ParagraphSeparator || u == QChar::LineSeparator || u == '\n')
      entry += "\r\n";
    else if (u == kCrPicture)
      entry += '\r';
    else if (u == kLfPicture)
      entry += '\n';
    else
      entry += u <= 0xFF ? char(u) : '?';
  }
  return entry;
}

}  // namespace msm
