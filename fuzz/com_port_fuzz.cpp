// Bytes from a network peer, any at all, to either end of the protocol. The
// data that comes out must be the data of the telnet grammar, however the
// reads are cut: the plain runs are found a run at a time and commands are
// followed byte by byte, so the place where each command ends must be kept
// exactly across reads. A stream given up as broken stops early, never
// adding to the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/net/com_port_session.h"
#include "fuzz_check.h"

using namespace msm::net;

namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

// The data of a telnet stream, read byte by byte as the RFC has it: a
// subnegotiation cut short by IAC and anything but SE or IAC ends there, and
// that byte is read as the command after IAC.
std::string grammarData(const uint8_t* bytes, size_t size) {
  enum class At { Data, Iac, Option, SubOption, Sub, SubIac } at = At::Data;
  std::string data;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = bytes[i];
    switch (at) {
      case At::Data:
        if (b == kIac)
          at = At::Iac;
        else
          data.push_back(char(b));
        break;
      case At::SubIac:
        if (b == kSe) {
          at = At::Data;
          break;
        }
        if (b == kIac) {
          at = At::Sub;
          break;
        }
        [[fallthrough]];
      case At::Iac:
        if (b == kIac) {
          data.push_back(char(b));
          at = At::Data;
        } else if (b == kSb) {
          at = At::SubOption;
        } else if (b >= kWill && b <= kDont) {
          at = At::Option;
        } else {
          at = At::Data;
        }
        break;
      case At::Option:
        at = At::Data;
        break;
      case At::SubOption:
        at = At::Sub;
        break;
      case At::Sub:
        if (b == kIac) at = At::SubIac;
        break;
    }
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2) return 0;
  const auto role = input[0] & 1 ? ComPortSession::Role::Server : ComPortSession::Role::Client;
  const size_t piece = input[1] % 13 + 1;
  const uint8_t* bytes = input + 2;
  size -= 2;

  ComPortSession session(role);
  session.start();
  std::string data;
  for (size_t at = 0; at < size; at += piece) {
    session.receive(reinterpret_cast<const char*>(bytes + at), std::min(piece, size - at), data);
    session.output().clear();
    session.clearEvents();
  }
  fuzzCheck(data.size() <= size, "never more data than bytes");
  const std::string expected = grammarData(bytes, size);
  if (session.failed())
    fuzzCheck(expected.compare(0, data.size(), data) == 0, "a broken stream's data is what came before");
  else
    fuzzCheck(data == expected, "the data of the telnet grammar");
  return 0;
}
