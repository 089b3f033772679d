/*
 * Converts line settings between their value form and the texts the program reads and writes: the
 * comma-separated settings text, each field alone, and words for messages. The readers return
 * nothing rather than a guess, and parseSettingsText is built on the per-field readers. The
 * writers index fixed name tables by the enum value. differingFields marks fields as bits of
 * bit(LineField), which fieldsWords and refusalText walk in a fixed field order.
 */
#include "core/line_settings.h"

#include <cctype>
#include <vector>

namespace msm {

// line is taken by value, so the caller's settings stay untouched; each field set in the change
// overwrites the copy, and the rest pass through.
LineSettings LineChange::appliedTo(LineSettings line) const {
  if (baud && *baud) line.baud = *baud;
  if (dataBits) line.dataBits = *dataBits;
  if (parity) line.parity = *parity;
  if (stopBits) line.stopBits = *stopBits;
  if (flow) line.flow = *flow;
  return line;
}

std::string settingsText(const LineSettings& line) {
  return std::to_string(line.baud) + "," + parityLetter(line.parity) + "," + std::to_string(line.dataBits) +
         "," + stopBitsText(line.stopBits);
}

std::optional<LineSettings> parseSettingsText(std::string_view text, std::string* error) {
  std::vector<std::string_view> fields;
  // Splits on every comma and keeps empty fields: "9600,,8,1" gives four fields with an empty
  // second one, and a trailing comma adds an empty fifth field.
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  auto refuse = [&](const std::string& why) -> std::optional<LineSettings> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Exactly four fields are accepted, so a fifth such as a flow control is refused; the result's
  // flow stays the default, none.
  if (fields.size() != 4)
    return refuse("settings \"" + std::string(text) + "\" not understood (SPEED,PARITY,DATA BITS,STOP BITS)");
  const auto baud = baudOfText(fields[0]);
  if (!baud) return refuse("speed \"" + std::string(fields[0]) + "\" not understood");
  // The text carries the parity's letter only.
  const auto parity = fields[1].size() == 1 ? parityOfText(fields[1]) : std::nullopt;
  if (!parity) return refuse("parity \"" + std::string(fields[1]) + "\" not understood (N, O, E, M or S)");
  const auto dataBits = dataBitsOfText(fields[2]);
  if (!dataBits) return refuse("data bits \"" + std::string(fields[2]) + "\" not understood (4 to 8)");
  const auto stopBits = stopBitsOfText(fields[3]);
  if (!stopBits) return refuse("stop bits \"" + std::string(fields[3]) + "\" not understood (1, 1.5 or 2)");
  LineSettings line;
  line.baud = *baud;
  line.parity = *parity;
  line.dataBits = *dataBits;
  line.stopBits = *stopBits;
  return line;
}

std::optional<uint32_t> baudOfText(std::string_view text) {
  // At most ten digits keeps value inside uint64_t before the range check; "2147483648" has ten
  // digits and is refused by the kMaxBaud test.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  if (value == 0 || value > kMaxBaud) return std::nullopt;
  return uint32_t(value);
}

std::optional<Parity> parityOfText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  switch (std::toupper(static_cast<unsigned char>(text[0]))) {
    case 'N':
      return Parity::None;
    case 'O':
      return Parity::Odd;
    case 'E':
      return Parity::Even;
    case 'M':
      return Parity::Mark;
    case 'S':
      return Parity::Space;
    default:
      return std::nullopt;
  }
}

std::optional<uint8_t> dataBitsOfText(std::string_view text) {
  if (text.size() != 1 || text[0] < '4' || text[0] > '8') return std::nullopt;
  return uint8_t(text[0] - '0');
}

std::optional<StopBits> stopBitsOfText(std::string_view text) {
  if (text == "1") return StopBits::One;
  if (text == "1.5") return StopBits::OneAndHalf;
  if (text == "2") return StopBits::Two;
  return std::nullopt;
}

// The index is taken modulo the table's size, here and in the three functions below, so any stored
// enum value picks a table entry.
char parityLetter(Parity parity) { return "NOEMS"[size_t(parity) % 5]; }

const char* parityName(Parity parity) {
  static const char* const kNames[] = {"None", "Odd", "Even", "Mark", "Space"};
  return kNames[size_t(parity) % 5];
}

const char* stopBitsText(StopBits stopBits) {
  static const char* const kTexts[] = {"1", "1.5", "2"};
  return kTexts[size_t(stopBits) % 3];
}

const char* flowName(FlowControl flow) {
  static const char* const kNames[] = {"no", "XON/XOFF", "RTS/CTS"};
  return kNames[size_t(flow) % 3];
}

unsigned differingFields(const LineSettings& a, const LineSettings& b) {
  unsigned fields = 0;
  if (a.baud != b.baud) fields |= bit(LineField::Baud);
  if (a.dataBits != b.dataBits) fields |= bit(LineField::DataBits);
  if (a.parity != b.parity) fields |= bit(LineField::Parity);
  if (a.stopBits != b.stopBits) fields |= bit(LineField::StopBits);
  if (a.flow != b.flow) fields |= bit(LineField::Flow);
  return fields;
}

std::string fieldWords(const LineSettings& line, LineField field) {
  switch (field) {
    case LineField::Baud:
      return std::to_string(line.baud) + " baud";
    case LineField::DataBits:
      return std::to_string(line.dataBits) + " data bits";
    case LineField::Parity:
      return std::string("parity ") + parityName(line.parity);
    case LineField::StopBits:
      // Only one stop bit takes the singular: "1 stop bit", but "1.5 stop bits".
      return std::string(stopBitsText(line.stopBits)) + (line.stopBits == StopBits::One ? " stop bit" : " stop bits");
    case LineField::Flow:
      return std::string(flowName(line.flow)) + " flow control";
  }
  return std::string();
}

std::string fieldsWords(const LineSettings& line, unsigned fields) {
  std::string words;
  for (LineField f : {LineField::Baud, LineField::DataBits, LineField::Parity, LineField::StopBits, LineField::Flow}) {
    if (!(fields & bit(f))) continue;
    // The separator goes before every field but the first: Baud and Parity bits give "19200 baud,
    // parity Even", and no bits give empty text.
    if (!words.empty()) words += ", ";
    words += fieldWords(line, f);
  }
  return words;
}

std::string refusalText(const LineSettings& asked, const LineSettings& inForce,
                        const std::function<std::string(LineField)>& why) {
  // Each refused field is named as asked, followed by why(f) in parentheses; why is called once
  // per differing field, in field order.
  const unsigned refused = differingFields(asked, inForce);
  if (!refused) return std::string();
  std::string text = "Not taken: ";
  bool first = true;
  for (LineField f : {LineField::Baud, LineField::DataBits, LineField::Parity, LineField::StopBits, LineField::Flow}) {
    if (!(refused & bit(f))) continue;
    if (!first) text += ", ";
    first = false;
    text += fieldWords(asked, f) + " (" + why(f) + ")";
  }
  text += "; in force: " + settingsText(inForce);
  // settingsText carries no flow control, so when flow differs the flow in force is appended:
  // "...; in force: 9600,N,8,1, no flow control".
  if (refused & bit(LineField::Flow)) text += ", " + fieldWords(inForce, LineField::Flow);
  return text;
}

}  // namespace msm
