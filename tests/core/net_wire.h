#pragma once
// Helpers for writing telnet byte streams in tests as readable rows.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/net/com_port_session.h"

namespace nettest {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253, kDont = 254;

inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(char(uint8_t(b)));
  return s;
}

// IAC doubled, as it must travel.
inline std::string escaped(const std::string& plain) {
  std::string s;
  for (char c : plain) {
    s.push_back(c);
    if (uint8_t(c) == kIac) s.push_back(c);
  }
  return s;
}

// IAC SB <option> payload IAC SE, the payload escaped.
inline std::string subnegotiation(uint8_t option, const std::string& payload) {
  return bytes({kIac, kSb, option}) + escaped(payload) + bytes({kIac, kSe});
}

inline std::string comPort(std::initializer_list<int> payload) {
  return subnegotiation(msm::net::kComPortOption, bytes(payload));
}

// A session as a peer would meet it: started, and unless kept, with its
// opening negotiation taken away.
struct Session {
  enum class Opening { Dropped, Kept };
  explicit Session(msm::net::ComPortSession::Role role, Opening opening = Opening::Dropped) : s(role) {
    s.start();
    if (opening == Opening::Dropped) s.output().clear();
  }
  // Feeds the bytes and returns what the session sent back.
  std::string feed(const std::string& wire) {
    s.receive(wire.data(), wire.size(), data);
    return s.output().takeAll();
  }
  std::string sent() { return s.output().takeAll(); }
  msm::net::ComPortSession s;
  std::string data;
};

// A session whose peer has agreed to the COM-PORT-OPTION; the events and
// replies of the agreement are cleared.
inline void agree(Session& session) {
  const bool server = session.s.role() == msm::net::ComPortSession::Role::Server;
  session.feed(bytes({kIac, server ? kWill : kDo, msm::net::kComPortOption}));
  session.s.clearEvents();
}

// Carries each side's output to the other until both are quiet.
inline void exchange(Session& a, Session& b) {
  for (int round = 0; round < 64 && (!a.s.output().empty() || !b.s.output().empty()); ++round) {
    const std::string fromA = a.sent();
    b.s.receive(fromA.data(), fromA.size(), b.data);
    const std::string fromB = b.sent();
    a.s.receive(fromB.data(), fromB.size(), a.data);
  }
}

}  // namespace nettest
