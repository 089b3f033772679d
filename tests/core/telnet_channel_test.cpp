// The telnet layer: data undoubled whatever the reads split, negotiation
// that never leaks into the data, options refused and agreed, and streams
// that cannot be parsed.
#include "core/net/telnet_channel.h"

#include <gtest/gtest.h>

#include <vector>

#include "net_wire.h"
#include "support/pty_fixture.h"

using namespace nettest;
using msm::net::TelnetChannel;
using Side = TelnetChannel::Side;
using Change = TelnetChannel::OptionChange;

namespace {

// Keeps every listener callback in arrival order, so a test can compare the whole sequence of
// data, option changes, subnegotiations and failures at once.
struct Recorder : TelnetChannel::Listener {
  struct Option {
    uint8_t option;
    Side side;
    Change change;
    // EXPECT_EQ on vectors of Option needs this; two records match only when the option, the side
    // and the change are all equal.
    bool operator==(const Option& o) const {
      return option == o.option && side == o.side && change == o.change;
    }
  };
  void telnetData(const char* d, size_t n) override { data.append(d, n); }
  void telnetOption(uint8_t option, Side side, Change change) override {
    options.push_back({option, side, change});
  }
  void telnetSubnegotiation(uint8_t option, const uint8_t* p, size_t n) override {
    // Stored as the option byte followed by the payload, so a row expects bytes({44, 1, 2}) for
    // option 44 with payload {1, 2}, and bytes({44}) for an empty one.
    subs.push_back(std::string(1, char(option)) + std::string(reinterpret_cast<const char*>(p), n));
  }
  void telnetFailed(const std::string& reason) override { failures.push_back(reason); }
  std::string data;
  std::vector<Option> options;
  std::vector<std::string> subs;
  std::vector<std::string> failures;
};

// Options 0, 3 and 44 are accepted on both sides, and any other is refused, as the negotiation
// rows show with 99 and 1. Only subnegotiations of 44 reach the listener, and those of other
// options are dropped.
struct Channel {
  Channel() {
    for (uint8_t option : {0, 3, 44}) {
      telnet.accept(option, Side::Local);
      telnet.accept(option, Side::Remote);
    }
    telnet.passSubnegotiations(44);
  }
  // Returns what the channel wrote back in answer and empties its output, so each call's reply
  // holds only that read's answers.
  std::string feed(const std::string& wire) {
    telnet.receive(wire.data(), wire.size());
    return telnet.output().takeAll();
  }
  Recorder seen;
  // Declared after seen: members are built in declaration order, so the Recorder exists before the
  // channel takes it.
  TelnetChannel telnet{seen};
};

// wire is fed in, data is what the listener must get undoubled, and subs are the expected
// subnegotiations in the Recorder's form.
struct StreamRow {
  const char* name;
  std::string wire;
  std::string data;
  std::vector<std::string> subs;
};

std::vector<StreamRow> streamRows() {
  return {
      {"plain bytes", "ATZ\r", "ATZ\r", {}},
      {"doubled IAC", bytes({1, kIac, kIac, 2}), bytes({1, kIac, 2}), {}},
      {"only IACs", bytes({kIac, kIac, kIac, kIac, kIac, kIac}), bytes({kIac, kIac, kIac}), {}},
      {"bare commands between data", bytes({'a', kIac, 241, 'b', kIac, 243, kIac, 200, 'c'}), "abc", {}},
      {"subnegotiation between data",
       "ab" + comPort({1, 0, 0, 0x4b, 0}) + "cd",
       "abcd",
       {bytes({44, 1, 0, 0, 0x4b, 0})}},
      {"IAC doubled inside a subnegotiation",
       "x" + comPort({1, 0, 0, 255, 255}) + "y",
       "xy",
       {bytes({44, 1, 0, 0, 255, 255})}},
      {"empty subnegotiation", "x" + bytes({kIac, kSb, 44, kIac, kSe}) + "y", "xy", {bytes({44})}},
      {"subnegotiation of another option is dropped",
       bytes({'x', kIac, kSb, 99, 1, 2, 3, kIac, kSe, 'y'}),
       "xy",
       {}},
      // A parser that knew compression would start inflating what follows.
      {"compression start is dropped like any other option's",
       "ok" + bytes({kIac, kSb, 86, kIac, kSe}) + "zz",
       "okzz",
       {}},
      // Malformed for the environment option; not read here, it must not
      // lose the command after it nor the data.
      {"malformed environment subnegotiation cut short",
       bytes({kIac, kSb, 39, 0, 0, 0, 0x2c, 3, 0, kWill, 3, 0x7a, kIac, 0, 'b', 'c', kIac, kDo, 3}),
       "bc",
       {}},
      {"negotiation between data", bytes({'x', kIac, kWill, 0, 'y', kIac, kDo, 3, 'z'}), "xyz", {}},
      // A subnegotiation cut short by another command ends there; the command
      // is taken as one, and the data after it stays data.
      {"IAC without SE inside a subnegotiation",
       bytes({kIac, kSb, 44, 1, 2, kIac, 241, 'k'}),
       "k",
       {bytes({44, 1, 2})}},
      {"negotiation cutting a subnegotiation short",
       bytes({kIac, kSb, 44, 1, kIac, kWill, 3, 'z', kIac, kIac}),
       bytes({'z', kIac}),
       {bytes({44, 1})}},
      {"doubled IACs around a command",
       bytes({kIac, kIac, kIac, kWill, 0, kIac, kIac, 'e'}),
       bytes({kIac, kIac, 'e'}),
       {}},
  };
}

// Lets gtest name a failing row by its name rather than dumping its raw bytes.
void PrintTo(const StreamRow& row, std::ostream* os) { *os << row.name; }

class TelnetStream : public ::testing::TestWithParam<StreamRow> {};

// Each stream is fed whole, a byte at a time, and cut in two at every
// place: the data and the subnegotiations must come out the same.
TEST_P(TelnetStream, SameResultHoweverTheReadsSplit) {
  // For a wire of n bytes there are n+1 feedings: the whole wire, then one byte per read, then n-1
  // two-piece cuts. For "ATZ\r" that is 1 + 1 + 3 = 5.
  const StreamRow& row = GetParam();
  std::vector<std::vector<std::string>> feedings;
  feedings.push_back({row.wire});
  std::vector<std::string> single;
  for (char c : row.wire) single.push_back(std::string(1, c));
  feedings.push_back(single);
  for (size_t cut = 1; cut < row.wire.size(); ++cut)
    feedings.push_back({row.wire.substr(0, cut), row.wire.substr(cut)});

  for (const auto& reads : feedings) {
    // A fresh channel for each feeding, so parser state left by one way of splitting cannot affect
    // the next.
    Channel channel;
    for (const auto& read : reads) channel.feed(read);
    SCOPED_TRACE(::testing::Message() << reads.size() << " reads");
    EXPECT_EQ(channel.seen.data, row.data);
    EXPECT_EQ(channel.seen.subs, row.subs);
    EXPECT_TRUE(channel.seen.failures.empty());
  }
}

// Parameter names may hold only letters, digits and underscores, so "plain bytes" becomes
// "plain_bytes". The uint8_t cast keeps bytes above 127 from reaching isalnum as negative values.
INSTANTIATE_TEST_SUITE_P(Rows, TelnetStream, ::testing::ValuesIn(streamRows()), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(uint8_t(c))) c = '_';
  return n;
});

TEST(TelnetChannel, EveryByteValueSurvivesTheRoundTripInAnyChunking) {
  // The trailing 255s put IACs at the very end, where a doubled pair can be split by the last
  // read.
  const std::string plain =
      msmtest::testPattern(256 * 1024) + msmtest::everyByteValue() + bytes({255, 255, 255});
  Channel sender, receiver;
  sender.telnet.sendData(plain.data(), plain.size());
  const std::string wire = sender.telnet.output().takeAll();
  size_t iacs = 0;
  for (char c : plain) iacs += uint8_t(c) == kIac;
  // Only 255 is doubled, so the wire grows by exactly one byte per IAC in the plain data.
  EXPECT_EQ(wire.size(), plain.size() + iacs);
  EXPECT_EQ(wire, escaped(plain));

  // Reads of odd sizes cut doubled IACs apart again and again.
  size_t at = 0, step = 1;
  while (at < wire.size()) {
    const size_t n = std::min(step, wire.size() - at);
    receiver.feed(wire.substr(at, n));
    at += n;
    // Read sizes run 1, 8, 15, … adding 7 until they pass 1021 and wrap: 1023 % 1021 + 7 = 9. Odd
    // and even sizes alternate, so the cuts keep landing between the two bytes of doubled IACs.
    step = step % 1021 + 7;
  }
  EXPECT_EQ(receiver.seen.data.size(), plain.size());
  // EXPECT_TRUE instead of EXPECT_EQ, so a failure does not print two strings of over 256 KiB.
  EXPECT_TRUE(receiver.seen.data == plain);
}

TEST(TelnetChannel, SubnegotiationPayloadIsEscapedOnTheWire) {
  Channel channel;
  // Each of the two 255s is doubled on the wire, while the IAC SB and IAC SE framing around them
  // is not.
  const uint8_t payload[] = {101, 0, 0, 255, 255};
  channel.telnet.sendSubnegotiation(44, payload, sizeof payload);
  EXPECT_EQ(channel.telnet.output().takeAll(),
            bytes({kIac, kSb, 44, 101, 0, 0, 255, 255, 255, 255, kIac, kSe}));
}

struct NegotiationRow {
  const char* name;
  // These are sent before the incoming bytes are fed, so the peer's answer can be matched against
  // a pending request.
  std::vector<std::pair<uint8_t, Side>> requests;  // what we asked for first
  std::string incoming;
  std::string reply;
  std::vector<Recorder::Option> options;
};

TEST(TelnetChannel, Negotiation) {
  const std::vector<NegotiationRow> rows = {
      {"unknown option offered is refused", {}, bytes({kIac, kWill, 99}), bytes({kIac, kDont, 99}), {}},
      {"unknown option asked for is refused", {}, bytes({kIac, kDo, 99}), bytes({kIac, kWont, 99}), {}},
      {"echo asked for is refused", {}, bytes({kIac, kDo, 1}), bytes({kIac, kWont, 1}), {}},
      {"known option offered is taken",
       {},
       bytes({kIac, kWill, 0}),
       bytes({kIac, kDo, 0}),
       {{0, Side::Remote, Change::Agreed}}},
      {"known option asked for is granted",
       {},
       bytes({kIac, kDo, 44}),
       bytes({kIac, kWill, 44}),
       {{44, Side::Local, Change::Agreed}}},
      {"answer to our request is not answered",
       {{44, Side::Local}},
       bytes({kIac, kDo, 44}),
       "",
       {{44, Side::Local, Change::Agreed}}},
      {"refusal of our request",
       {{44, Side::Local}},
       bytes({kIac, kDont, 44}),
       "",
       {{44, Side::Local, Change::Refused}}},
      {"refusal of what we asked of the peer",
       {{44, Side::Remote}},
       bytes({kIac, kWont, 44}),
       "",
       {{44, Side::Remote, Change::Refused}}},
      {"a repeated offer is not answered again",
       {},
       bytes({kIac, kWill, 3, kIac, kWill, 3}),
       bytes({kIac, kDo, 3}),
       {{3, Side::Remote, Change::Agreed}}},
      {"an option turned off is acknowledged once",
       {},
       bytes({kIac, kWill, 0, kIac, kWont, 0, kIac, kWont, 0}),
       bytes({kIac, kDo, 0, kIac, kDont, 0}),
       {{0, Side::Remote, Change::Agreed}, {0, Side::Remote, Change::Ended}}},
      {"a refusal of what was never asked is ignored", {}, bytes({kIac, kWont, 44, kIac, kDont, 0}), "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Channel channel;
    for (auto [option, side] : row.requests) channel.telnet.request(option, side);
    // Drops the bytes our own requests wrote, so the reply compared next holds only answers to
    // row.incoming.
    channel.telnet.output().clear();
    EXPECT_EQ(channel.feed(row.incoming), row.reply);
    EXPECT_EQ(channel.seen.options, row.options);
    // Negotiation bytes must never come out as data.
    EXPECT_TRUE(channel.seen.data.empty());
  }
}

TEST(TelnetChannel, RequestIsSentOnceAndTracked) {
  Channel channel;
  channel.telnet.request(44, Side::Local);
  // A second request while the first is still pending writes nothing more.
  channel.telnet.request(44, Side::Local);
  EXPECT_EQ(channel.telnet.output().takeAll(), bytes({kIac, kWill, 44}));
  EXPECT_TRUE(channel.telnet.pending(44, Side::Local));
  channel.feed(bytes({kIac, kDo, 44}));
  // A DO answers only the local side; the remote side of the same option stays off.
  EXPECT_TRUE(channel.telnet.enabled(44, Side::Local));
  EXPECT_FALSE(channel.telnet.enabled(44, Side::Remote));
}

TEST(TelnetChannel, ASubnegotiationAsLongAsTheBoundIsPassedWhole) {
  Channel channel;
  // These bound-1 bytes plus the one IAC that the doubled pair stands for make a payload exactly
  // kMaxSubnegotiation long.
  std::string payload(TelnetChannel::kMaxSubnegotiation - 1, 'p');
  // Of the trailing four bytes, IAC IAC is a data 255 and IAC SE ends the subnegotiation.
  channel.feed(bytes({kIac, kSb, 44}) + payload + bytes({kIac, kIac, kIac, kSe}) + "after");
  ASSERT_EQ(channel.seen.subs.size(), 1u);
  EXPECT_TRUE(channel.seen.subs[0] == bytes({44}) + payload + bytes({kIac}));
  EXPECT_EQ(channel.seen.data, "after");
  EXPECT_TRUE(channel.seen.failures.empty());
}

TEST(TelnetChannel, OverlongSubnegotiationFailsWithoutLeakingIntoTheData) {
  // Past the bound, the rest of a subnegotiation must not come out as data.
  for (uint8_t option : {44, 99}) {
    SCOPED_TRACE(int(option));
    Channel channel;
    // 40000 payload bytes are well past the bound, and the IAC SE and "after" that follow must all
    // be swallowed.
    channel.feed("ok" + bytes({kIac, kSb, option}) + std::string(40000, 'x') + bytes({kIac, kSe}) + "after");
    // Only the bytes before the subnegotiation may have been delivered.
    EXPECT_TRUE(channel.seen.data == "ok") << channel.seen.data.size() << " bytes of data";
    ASSERT_EQ(channel.seen.failures.size(), 1u);
    EXPECT_TRUE(channel.telnet.failed());
    EXPECT_FALSE(channel.telnet.failure().empty());
    // Nothing more is read, answered or sent once failed.
    EXPECT_EQ(channel.feed(bytes({'m', kIac, kWill, 99})), "");
    // Sending is cut off as well: nothing reaches the output, not even the escaped data.
    channel.telnet.sendData("x", 1);
    EXPECT_TRUE(channel.telnet.output().empty());
    EXPECT_EQ(channel.seen.data, "ok");
  }
}

}  // namespace
