// Typed send texts as any bytes at all: the expansion only ever shortens a
// text, never empties one, and leaves alone a text with nothing to expand.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "util/send_text.h"

using namespace msm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  const std::string sent = expandSendText(typed);
  fuzzCheck(sent.size() <= typed.size(), "never longer than typed");
  fuzzCheck(sent.empty() == typed.empty(), "never emptied");
  if (typed.find('^') == std::string_view::npos && typed.find("[[*") == std::string_view::npos)
    fuzzCheck(sent == typed, "nothing to expand, sent as typed");
  // The whole input as one escape's inner text: any bytes give a code or none.
  escapeValue(typed);
  return 0;
}
