#include "core/net/telnet_channel.h"

#include <libtelnet.h>

#include <cstring>
#include <stdexcept>

namespace msm::net {

namespace {
// libtelnet wants a table even as a proxy parser; it reads none of it then.
const telnet_telopt_t kNoOptions[] = {{-1, 0, 0}};
}  // namespace

TelnetChannel::TelnetChannel(Listener& listener) : listener_(listener) {
  telnet_ = telnet_init(kNoOptions, &TelnetChannel::onEvent, TELNET_FLAG_PROXY, this);
  if (!telnet_) throw std::bad_alloc();
}

TelnetChannel::~TelnetChannel() { telnet_free(telnet_); }

void TelnetChannel::request(uint8_t option, Side side) {
  if (failed_ || state(option, side) != State::No) return;
  setState(option, side, State::WantYes);
  negotiate(side == Side::Local ? TELNET_WILL : TELNET_DO, option);
}

void TelnetChannel::receive(const char* bytes, size_t size) {
  const char* at = bytes;
  const char* const end = bytes + size;
  while (at < end && !failed_) {
    if (command_ == Command::None) {
      const void* iac = std::memchr(at, TELNET_IAC, size_t(end - at));
      const char* stop = iac ? static_cast<const char*>(iac) : end;
      // A doubled IAC is data: its first byte ends the run handed on.
      const bool doubled = stop + 1 < end && uint8_t(stop[1]) == TELNET_IAC;
      if (doubled) ++stop;
      if (stop > at) listener_.telnetData(at, size_t(stop - at));
      at = doubled ? stop + 1 : stop;
      if (doubled || at == end) continue;
    }
    // libtelnet gets the command, up to its end or as much of it as came.
    const char* from = at;
    do {
      if (command_ == Command::SubnegotiationOption && !passed_.test(uint8_t(*at))) {
        // libtelnet parses a few options' subnegotiations itself, and 0.21
        // takes a failure there for the start of compression and loses its
        // place in the stream. What is not passed on is shown to it under an
        // option it leaves alone.
        telnet_recv(telnet_, from, size_t(at - from));
        const char standIn = char(kStandInOption);
        telnet_recv(telnet_, &standIn, 1);
        from = at + 1;
      }
      follow(uint8_t(*at++));
    } while (at < end && command_ != Command::None);
    telnet_recv(telnet_, from, size_t(at - from));
  }
}

void TelnetChannel::follow(uint8_t byte) {
  switch (command_) {
    case Command::None:
      command_ = Command::AfterIac;  // only ever called on an IAC here
      break;
    case Command::SubnegotiationIac:
      if (byte == TELNET_SE) {
        command_ = Command::None;
        break;
      }
      if (byte == TELNET_IAC) {
        command_ = Command::Subnegotiation;
        break;
      }
      // Anything else ends the subnegotiation and is read as a command of
      // its own, as libtelnet reads it.
      [[fallthrough]];
    case Command::AfterIac:
      if (byte == TELNET_SB)
        command_ = Command::SubnegotiationOption;
      else if (byte >= TELNET_WILL && byte <= TELNET_DONT)
        command_ = Command::Option;
      else
        command_ = Command::None;
      break;
    case Command::Option:
      command_ = Command::None;
      break;
    case Command::SubnegotiationOption:
      command_ = Command::Subnegotiation;
      break;
    case Command::Subnegotiation:
      if (byte == TELNET_IAC) command_ = Command::SubnegotiationIac;
      break;
  }
}

void TelnetChannel::sendData(const char* data, size_t size) {
  if (failed_) return;
  const char* const end = data + size;
  while (data < end) {
    const void* iac = std::memchr(data, TELNET_IAC, size_t(end - data));
    const char* stop = iac ? static_cast<const char*>(iac) + 1 : end;
    output_.append(data, size_t(stop - data));
    if (iac) output_.append(static_cast<const char*>(iac), 1);
    data = stop;
  }
}

void TelnetChannel::sendSubnegotiation(uint8_t option, const uint8_t* payload, size_t size) {
  if (failed_) return;
  telnet_subnegotiation(telnet_, option, reinterpret_cast<const char*>(payload), size);
}

void TelnetChannel::negotiate(uint8_t command, uint8_t option) { telnet_negotiate(telnet_, command, option); }

void TelnetChannel::fail(const std::string& reason) {
  if (failed_) return;
  failed_ = true;
  failure_ = reason;
  listener_.telnetFailed(reason);
}

void TelnetChannel::onEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetChannel*>(self)->handle(*event);
}

void TelnetChannel::handle(const telnet_event_t& event) {
  // libtelnet finishes the buffer it was given; after a failure the rest of
  // it is neither data nor anything to answer.
  if (failed_) return;
  switch (event.type) {
    case TELNET_EV_DATA:
      listener_.telnetData(event.data.buffer, event.data.size);
      break;
    case TELNET_EV_SEND:
      output_.append(event.data.buffer, event.data.size);
      break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
    case TELNET_EV_DO:
    case TELNET_EV_DONT: {
      const uint8_t option = event.neg.telopt;
      const bool remote = event.type == TELNET_EV_WILL || event.type == TELNET_EV_WONT;
      const bool on = event.type == TELNET_EV_WILL || event.type == TELNET_EV_DO;
      const Side side = remote ? Side::Remote : Side::Local;
      const uint8_t yes = remote ? TELNET_DO : TELNET_WILL;
      const uint8_t no = remote ? TELNET_DONT : TELNET_WONT;
      const State was = state(option, side);
      if (on) {
        if (was == State::Yes) break;
        if (was == State::No && !accepted_[size_t(side)].test(option)) {
          negotiate(no, option);
          break;
        }
        setState(option, side, State::Yes);
        if (was == State::No) negotiate(yes, option);
        listener_.telnetOption(option, side, OptionChange::Agreed);
      } else {
        if (was == State::No) break;
        setState(option, side, State::No);
        if (was == State::Yes) negotiate(no, option);
        listener_.telnetOption(option, side, was == State::Yes ? OptionChange::Ended : OptionChange::Refused);
      }
      break;
    }
    case TELNET_EV_SUBNEGOTIATION:
      if (event.sub.telopt == kStandInOption) break;
      listener_.telnetSubnegotiation(event.sub.telopt, reinterpret_cast<const uint8_t*>(event.sub.buffer),
                                     event.sub.size);
      break;
    case TELNET_EV_WARNING:
      // A subnegotiation that does not fit libtelnet's buffer makes it hand
      // the tail on as data. Version 0.21 leaves the error code of its
      // warnings unset, so the message tells.
      if (event.error.msg && std::strstr(event.error.msg, "subnegotiation buffer"))
        fail("the peer sent an overlong subnegotiation");
      break;
    case TELNET_EV_ERROR:
      fail(event.error.msg ? event.error.msg : "telnet protocol error");
      break;
    default:
      // Bare commands (NOP, BREAK, AYT, ...) carry nothing for a serial line.
      break;
  }
}

}  // namespace msm::net
