#pragma once
// A serial line's settings as one value: speed, data bits, parity, stop bits
// and flow control. Text becomes this value where it comes in (the port
// panel's boxes, a table file's lines, a settings text such as
// "19200,E,8,1", the network's codes) and is made again only where text goes
// out (the panel, the table file, the capture's header, messages).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace msm {

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OneAndHalf, Two };
enum class FlowControl : uint8_t { None, XonXoff, Hardware };

// Speeds are positive 32-bit signed numbers, as the panel, the table file
// and the applications' reports have always carried them.
constexpr uint32_t kMaxBaud = 2147483647;

struct LineSettings {
  uint32_t baud = 9600;
  // 4 to 8 may be asked for; each port says what it takes.
  uint8_t dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  FlowControl flow = FlowControl::None;

  bool operator==(const LineSettings& o) const {
    return baud == o.baud && dataBits == o.dataBits && parity == o.parity && stopBits == o.stopBits &&
           flow == o.flow;
  }
  bool operator!=(const LineSettings& o) const { return !(*this == o); }
};

// What an application changed on its line: the fields it set, no others.
// A speed of 0 is no speed but a hang-up (DTR dropped for a moment).
struct LineChange {
  std::optional<uint32_t> baud;
  std::optional<uint8_t> dataBits;
  std::optional<Parity> parity;
  std::optional<StopBits> stopBits;
  std::optional<FlowControl> flow;

  bool hangsUp() const { return baud && *baud == 0; }
  // Sets something besides a hang-up.
  bool setsLine() const { return (baud && *baud) || dataBits || parity || stopBits || flow; }
  // line with these fields in it; a hang-up leaves the speed as it was.
  LineSettings appliedTo(LineSettings line) const;
  bool operator==(const LineChange& o) const {
    return baud == o.baud && dataBits == o.dataBits && parity == o.parity && stopBits == o.stopBits &&
           flow == o.flow;
  }
};

// ---- the settings text: "9600,N,8,1" ----
// Speed, the parity's letter, data bits, stop bits, nothing around them.
std::string settingsText(const LineSettings& line);
// The text read back; flow control is none. Nothing when a field is not
// understood, with *error naming it.
std::optional<LineSettings> parseSettingsText(std::string_view text, std::string* error);

// ---- each field as the panel's boxes and the table file show it ----
// Digits only, 1 to kMaxBaud.
std::optional<uint32_t> baudOfText(std::string_view text);
// By the first character, in either case: "E" and "Even" are even parity.
std::optional<Parity> parityOfText(std::string_view text);
// One digit, 4 to 8.
std::optional<uint8_t> dataBitsOfText(std::string_view text);
// "1", "1.5" or "2".
std::optional<StopBits> stopBitsOfText(std::string_view text);

char parityLetter(Parity parity);      // 'N', 'O', 'E', 'M', 'S'
const char* parityName(Parity parity);  // "None", "Odd", "Even", "Mark", "Space"
const char* stopBitsText(StopBits stopBits);  // "1", "1.5", "2"
const char* flowName(FlowControl flow);       // "no", "XON/XOFF", "RTS/CTS"

enum class LineField : uint8_t { Baud, DataBits, Parity, StopBits, Flow };
constexpr unsigned bit(LineField field) { return 1u << unsigned(field); }
// The fields in which two lines differ, as bits of bit(LineField).
unsigned differingFields(const LineSettings& a, const LineSettings& b);
// A field in words, for messages: "19200 baud", "7 data bits", "parity
// Even", "1.5 stop bits", "RTS/CTS flow control".
std::string fieldWords(const LineSettings& line, LineField field);
// The words of each field in `fields` (bits), joined by ", ".
std::string fieldsWords(const LineSettings& line, unsigned fields);
// What a port did not take of the line asked for, and why: "Not taken: 1.5
// stop bits (the system has none); in force: 9600,N,8,1". Empty when the two
// agree.
std::string refusalText(const LineSettings& asked, const LineSettings& inForce,
                        const std::function<std::string(LineField)>& why);

}  // namespace msm
