/*
 * Turns the bytes read from the socket into calls on the listener (data, option changes,
 * subnegotiations) and builds the bytes to send in output_. receive hands plain data on a whole
 * run at a time and gives each command byte to follow. follow is a state machine in command_ that
 * outlives a call, so a command cut between two reads carries on with the next read's first byte.
 * answer keeps each side's option state in states_, and once fail has run, receive, request,
 * sendData and sendSubnegotiation do nothing.
 */
#include "core/net/telnet_channel.h"

#include <cstring>

namespace msm::net {

namespace {
// The commands of the telnet protocol this layer reads or writes.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
}  // namespace

void TelnetChannel::request(uint8_t option, Side side) {
  // Only from No: a request already waiting or agreed sends no second WILL or DO. The peer's
  // reply, read in answer, then moves WantYes to Yes (Agreed) or back to No (Refused).
  if (failed_ || state(option, side) != State::No) return;
  setState(option, side, State::WantYes);
  negotiate(side == Side::Local ? kWill : kDo, option);
}

void TelnetChannel::receive(const char* bytes, size_t size) {
  const char* at = bytes;
  const char* const end = bytes + size;
  while (at < end && !failed_) {
    if (command_ == Command::None) {
      const void* iac = std::memchr(at, kIac, size_t(end - at));
      const char* stop = iac ? static_cast<const char*>(iac) : end;
      // A doubled IAC is data: its first byte ends the run handed on.
      const bool doubled = stop + 1 < end && uint8_t(stop[1]) == kIac;
      // Example: "ab\xFF\xFFc" stops at index 2, sees the doubled IAC and moves stop to 3, so
      // "ab\xFF" is handed on, at goes to 4 and the next pass hands on "c".
      if (doubled) ++stop;
      if (stop > at) listener_.telnetData(at, size_t(stop - at));
      at = doubled ? stop + 1 : stop;
      // Otherwise at points at a lone IAC. An IAC that is a read's last byte goes to follow here,
      // and the next read's first byte finishes the command.
      if (doubled || at == end) continue;
    }
    follow(uint8_t(*at++));
  }
}

void TelnetChannel::follow(uint8_t byte) {
  switch (command_) {
    case Command::None:
      command_ = Command::AfterIac;  // only ever called on an IAC here
      break;
    case Command::AfterIac:
      afterIac(byte);
      break;
    case Command::Option:
      command_ = Command::None;
      answer(verb_, byte);
      break;
    case Command::SubnegotiationOption:
      subnegotiated_ = byte;
      subnegotiationSize_ = 0;
      subnegotiation_.clear();
      command_ = Command::Subnegotiation;
      break;
    case Command::Subnegotiation:
      if (byte == kIac)
        command_ = Command::SubnegotiationIac;
      else
        collect(byte);
      break;
    case Command::SubnegotiationIac:
      if (byte == kIac) {  // a doubled IAC in the payload
        command_ = Command::Subnegotiation;
        collect(byte);
      } else {
        // SE ends the subnegotiation; any other command cuts it short and
        // is read as a command of its own.
        endSubnegotiation();
        if (byte != kSe && !failed_) afterIac(byte);
      }
      break;
  }
}

void TelnetChannel::collect(uint8_t byte) {
  // Counted even when dropped: no peer may hold the parse forever.
  if (++subnegotiationSize_ > kMaxSubnegotiation) {
    fail("the peer sent an overlong subnegotiation");
    return;
  }
  if (passed_.test(subnegotiated_)) subnegotiation_.push_back(char(byte));
}

void TelnetChannel::afterIac(uint8_t byte) {
  command_ = Command::None;
  if (byte == kIac) {
    // The second of a doubled IAC that a read cut from the first.
    const char data = char(kIac);
    listener_.telnetData(&data, 1);
  } else if (byte == kSb) {
    command_ = Command::SubnegotiationOption;
  } else if (byte >= kWill && byte <= kDont) {
    verb_ = byte;
    command_ = Command::Option;
  }
  // Bare commands (NOP, BREAK, AYT, ...) carry nothing for a serial line.
}

void TelnetChannel::answer(uint8_t verb, uint8_t option) {
  const bool remote = verb == kWill || verb == kWont;
  const bool on = verb == kWill || verb == kDo;
  // Example: the peer sends DO 3, so side is Local and yes is WILL. From No with 3 accepted for
  // Local, it becomes Yes and WILL 3 is sent; if not accepted, WONT 3 is sent and it stays No.
  const Side side = remote ? Side::Remote : Side::Local;
  const uint8_t yes = remote ? kDo : kWill;
  const uint8_t no = remote ? kDont : kWont;
  const State was = state(option, side);
  if (on) {
    // An option already on gets no reply, so two sides that both answer cannot keep agreeing
    // forever.
    if (was == State::Yes) return;
    if (was == State::No && !accepted_[size_t(side)].test(option)) {
      negotiate(no, option);
      return;
    }
    setState(option, side, State::Yes);
    // From WantYes the peer's WILL or DO answers our own request, so nothing more is sent.
    if (was == State::No) negotiate(yes, option);
    listener_.telnetOption(option, side, OptionChange::Agreed);
  } else {
    if (was == State::No) return;
    setState(option, side, State::No);
    if (was == State::Yes) negotiate(no, option);
    listener_.telnetOption(option, side, was == State::Yes ? OptionChange::Ended : OptionChange::Refused);
  }
}

void TelnetChannel::endSubnegotiation() {
  command_ = Command::None;
  if (!passed_.test(subnegotiated_)) return;
  listener_.telnetSubnegotiation(subnegotiated_, reinterpret_cast<const uint8_t*>(subnegotiation_.data()),
                                 subnegotiation_.size());
}

void TelnetChannel::sendData(const char* data, size_t size) {
  if (!failed_) appendDoubled(data, size);
}

void TelnetChannel::sendSubnegotiation(uint8_t option, const uint8_t* payload, size_t size) {
  if (failed_) return;
  const char start[] = {char(kIac), char(kSb), char(option)};
  output_.append(start, sizeof start);
  // A 255 inside the payload is doubled so the peer does not read it as the start of IAC SE.
  appendDoubled(reinterpret_cast<const char*>(payload), size);
  const char finish[] = {char(kIac), char(kSe)};
  output_.append(finish, sizeof finish);
}

void TelnetChannel::appendDoubled(const char* data, size_t size) {
  const char* const end = data + size;
  while (data < end) {
    const void* iac = std::memchr(data, kIac, size_t(end - data));
    // stop lies just past the IAC, so the run ends with it and one more copy follows. Example:
    // "a\xFFb" becomes "a\xFF\xFF" and then "b".
    const char* stop = iac ? static_cast<const char*>(iac) + 1 : end;
    output_.append(data, size_t(stop - data));
    if (iac) output_.append(static_cast<const char*>(iac), 1);
    data = stop;
  }
}

void TelnetChannel::negotiate(uint8_t command, uint8_t option) {
  const char bytes[] = {char(kIac), char(command), char(option)};
  output_.append(bytes, sizeof bytes);
}

void TelnetChannel::fail(const std::string& reason) {
  // Only the first reason is kept, and the listener hears of the failure once.
  if (failed_) return;
  failed_ = true;
  failure_ = reason;
  listener_.telnetFailed(reason);
}

}  // namespace msm::net
