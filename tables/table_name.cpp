#include "tables/table_name.h"

namespace msm {

namespace {

bool isRefused(char c) { return c == ' ' || c == '.' || c == '/' || c == '\0'; }

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool tableNameRefusesKey(std::string_view keyText) {
  for (char c : keyText)
    if (isRefused(c)) return true;
  return false;
}

std::string cutTableName(std::string_view name) {
  size_t characters = 0;
  size_t awaited = 0;  // continuation bytes the current character still has
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (isContinuation(c) && awaited > 0) {
      --awaited;
      continue;
    }
    // Anything else starts a character, a stray continuation byte included.
    if (++characters > kTableNameMaxChars) return std::string(name.substr(0, i));
    awaited = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  }
  return std::string(name);
}

bool tableNameIsSafe(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace msm
