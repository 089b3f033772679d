// The COM-PORT-OPTION at both ends, fed with the bytes a peer would send:
// what the server reports and answers, what the client sends and follows,
// the modem-state notifications under the application's mask, and a peer
// that refuses the option.
#include "core/net/com_port_session.h"

#include <gtest/gtest.h>

#include <vector>

#include "net_wire.h"
#include "support/pty_fixture.h"

using namespace nettest;
using namespace msm::net;
using Kind = ComPortEvent::Kind;
using Role = ComPortSession::Role;

namespace {

// An event cut down to kind and value, dropping the data position each event also carries, so rows
// can list expected events briefly.
struct Seen {
  Kind kind;
  uint32_t value;
  bool operator==(const Seen& o) const { return kind == o.kind && value == o.value; }
};

// Prints the kind as its number, so a gtest failure shows which event differed.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{kind " << int(s.kind) << ", " << s.value << "}";
}

// Keeps the session's order of events, which the row lists must match exactly.
std::vector<Seen> seen(const ComPortSession& s) {
  std::vector<Seen> out;
  for (const auto& e : s.events()) out.push_back({e.kind, e.value});
  return out;
}

// One server case: the subnegotiation a client sends, the events it must raise, and the exact
// bytes the server sends back, empty when it sends nothing.
struct ServerRow {
  const char* name;
  std::string command;  // from the application
  std::vector<Seen> events;
  std::string reply;
};

// Each row runs on a fresh server whose modem lines show DSR and CTS, which is why asking the
// modem state is answered with 0x30. Speed is four big-endian bytes: 0,0,0x4b,0x00 is 19200, and
// with nothing set the question (all zeros) gets 0x2580, 9600. A refused value raises Unsupported
// carrying the command number and is answered with the value in force. For example, data size 9 is
// answered with 102 and 8. A question raises no event, and a truncated command gets no answer at
// all.
TEST(ComPortServer, AnswersEachCommandWithTheValueInForce) {
  const std::string none;
  const std::vector<ServerRow> rows = {
      {"speed", comPort({1, 0, 0, 0x4b, 0x00}), {{Kind::BaudRate, 19200}}, comPort({101, 0, 0, 0x4b, 0x00})},
      {"speed with IAC bytes",
       comPort({1, 0, 0, 0xff, 0xff}),
       {{Kind::BaudRate, 65535}},
       comPort({101, 0, 0, 0xff, 0xff})},
      {"speed asked", comPort({1, 0, 0, 0, 0}), {}, comPort({101, 0, 0, 0x25, 0x80})},
      {"speed cut short", comPort({1, 0, 0x4b}), {{Kind::Unsupported, 1}}, none},
      {"data size 7", comPort({2, 7}), {{Kind::DataSize, 7}}, comPort({102, 7})},
      {"data size 5", comPort({2, 5}), {{Kind::DataSize, 5}}, comPort({102, 5})},
      {"data size 9 refused", comPort({2, 9}), {{Kind::Unsupported, 2}}, comPort({102, 8})},
      {"data size asked", comPort({2, 0}), {}, comPort({102, 8})},
      {"parity odd", comPort({3, 2}), {{Kind::Parity, 2}}, comPort({103, 2})},
      {"parity even", comPort({3, 3}), {{Kind::Parity, 3}}, comPort({103, 3})},
      {"parity mark", comPort({3, 4}), {{Kind::Parity, 4}}, comPort({103, 4})},
      {"parity space", comPort({3, 5}), {{Kind::Parity, 5}}, comPort({103, 5})},
      {"parity 6 refused", comPort({3, 6}), {{Kind::Unsupported, 3}}, comPort({103, 1})},
      {"stop size 2", comPort({4, 2}), {{Kind::StopSize, 2}}, comPort({104, 2})},
      {"stop size 1.5", comPort({4, 3}), {{Kind::StopSize, 3}}, comPort({104, 3})},
      {"stop size 4 refused", comPort({4, 4}), {{Kind::Unsupported, 4}}, comPort({104, 1})},
      {"stop size without value", comPort({4}), {{Kind::Unsupported, 4}}, none},
      {"XON/XOFF flow control", comPort({5, 2}), {{Kind::FlowControl, 2}}, comPort({105, 2})},
      {"hardware flow control", comPort({5, 3}), {{Kind::FlowControl, 3}}, comPort({105, 3})},
      {"flow control asked", comPort({5, 0}), {}, comPort({105, 1})},
      {"inbound hardware flow control",
       comPort({5, 16}),
       {{Kind::InboundFlowControl, 16}},
       comPort({105, 16})},
      {"inbound flow control asked", comPort({5, 13}), {}, comPort({105, 14})},
      {"break on", comPort({5, 5}), {{Kind::Break, 1}}, comPort({105, 5})},
      {"break asked", comPort({5, 4}), {}, comPort({105, 6})},
      {"DTR off", comPort({5, 9}), {{Kind::Dtr, 0}}, comPort({105, 9})},
      {"DTR asked", comPort({5, 7}), {}, comPort({105, 8})},
      {"RTS off", comPort({5, 12}), {{Kind::Rts, 0}}, comPort({105, 12})},
      {"RTS on", comPort({5, 11}), {{Kind::Rts, 1}}, comPort({105, 11})},
      {"control code 20 unknown", comPort({5, 20}), {{Kind::Unsupported, 5}}, none},
      {"purge what came from the line", comPort({12, 1}), {{Kind::Purge, 1}}, comPort({112, 1})},
      {"purge both", comPort({12, 3}), {{Kind::Purge, 3}}, comPort({112, 3})},
      {"purge 4 unknown", comPort({12, 4}), {{Kind::Unsupported, 12}}, none},
      {"signature asked",
       comPort({0}),
       {},
       subnegotiation(44, std::string(1, char(100)) + "MarloSerialMonitor")},
      {"signature told", comPort({0, 'p', 'y'}), {}, none},
      {"suspend", comPort({8}), {{Kind::PeerSuspend, 1}}, none},
      {"resume", comPort({9}), {{Kind::PeerSuspend, 0}}, none},
      {"line-state mask", comPort({10, 0x10}), {}, comPort({110, 0x10})},
      {"modem-state mask", comPort({11, 0x33}), {}, comPort({111, 0x33})},
      {"modem state asked", comPort({7}), {}, comPort({107, 0x30})},
      {"line state asked", comPort({6}), {}, comPort({106, 0x60})},
      {"a server's answer sent to the server",
       comPort({101, 0, 0, 0x4b, 0}),
       {{Kind::Unsupported, 101}},
       none},
      {"command 13 unknown", comPort({13, 1}), {{Kind::Unsupported, 13}}, none},
      {"empty subnegotiation", comPort({}), {}, none},
      {"another option's subnegotiation", subnegotiation(24, "\x01"), {}, none},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session server(Role::Server);
    // Set before agreement, so the row that asks the modem state has both lines to report.
    server.s.setModemLines(kDataSetReady | kClearToSend);
    // The command only counts as a COM-PORT subnegotiation once the option is agreed. Only what
    // this row's command provokes is compared, not what agreement sent.
    agree(server);
    // The 0xffff speed row checks that IAC-valued bytes inside a value are taken as data, giving
    // 65535 rather than cutting the value short.
    EXPECT_EQ(server.feed(row.command), row.reply);
    EXPECT_EQ(seen(server.s), row.events);
    // Subnegotiations, whether understood or not, never leak into the data stream.
    EXPECT_TRUE(server.data.empty());
  }
}

// Client commands change what the server's getters report, and later questions are answered from
// those values rather than from defaults.
TEST(ComPortServer, KeepsWhatTheApplicationSet) {
  Session server(Role::Server);
  agree(server);
  EXPECT_EQ(server.s.line(), msm::LineSettings());
  // The line starts at default LineSettings. Parity 3 becomes Even and stop 2 becomes Two. Control
  // 9 drops DTR, 12 drops RTS, 5 turns break on and 3 selects hardware flow control. Mask 0x10 is
  // kept, and the signature command's bytes "ap" become the peer signature.
  server.feed(comPort({1, 0, 0, 0x4b, 0}) + comPort({2, 7}) + comPort({3, 3}) + comPort({4, 2}) +
              comPort({5, 9}) + comPort({5, 12}) + comPort({5, 5}) + comPort({5, 3}) + comPort({11, 0x10}) +
              comPort({0, 'a', 'p'}));
  EXPECT_EQ(server.s.line(), (msm::LineSettings{19200, 7, msm::Parity::Even, msm::StopBits::Two}));
  EXPECT_FALSE(server.s.dtr());
  EXPECT_FALSE(server.s.rts());
  EXPECT_TRUE(server.s.breakOn());
  EXPECT_EQ(server.s.flowControl(), ControlCode::HardwareFlowControl);
  EXPECT_EQ(server.s.modemStateMask(), 0x10);
  EXPECT_EQ(server.s.peerSignature(), "ap");
  // Asked again later, each answer is what was set.
  EXPECT_EQ(server.feed(comPort({1, 0, 0, 0, 0}) + comPort({3, 0}) + comPort({5, 7})),
            comPort({101, 0, 0, 0x4b, 0}) + comPort({103, 3}) + comPort({105, 9}));
}

// setLineInForce, called before agreement, supplies what questions are answered with. 115200 is
// 0x0001c200, hence the bytes 0,1,0xc2,0.
TEST(ComPortServer, OfferedLineIsAnsweredUntilTheApplicationSetsItsOwn) {
  Session server(Role::Server);
  server.s.setLineInForce({115200, 7, msm::Parity::Odd, msm::StopBits::OneAndHalf});
  agree(server);
  EXPECT_EQ(server.feed(comPort({1, 0, 0, 0, 0}) + comPort({2, 0}) + comPort({3, 0}) + comPort({4, 0})),
            comPort({101, 0, 1, 0xc2, 0}) + comPort({102, 7}) + comPort({103, 2}) + comPort({104, 3}));
  // Questions answered from the line in force raise no events.
  EXPECT_TRUE(server.s.events().empty());
}

// An event's position is the count of data bytes delivered before it.
TEST(ComPortServer, EventsKeepTheirPlaceAmongTheData) {
  Session server(Role::Server);
  agree(server);
  // The purge falls after "ab" (at 2) and control 8 after "cd" (at 4). The escaped 255 then
  // arrives as a single data byte.
  server.feed("ab" + comPort({12, 2}) + "cd" + comPort({5, 8}) + escaped(bytes({255})));
  EXPECT_EQ(server.data, "abcd\xff");
  ASSERT_EQ(server.s.events().size(), 2u);
  EXPECT_EQ(server.s.events()[0].at, 2u);
  EXPECT_EQ(server.s.events()[1].at, 4u);
}

// One notification case: the mask the client sets, the lines before and after the change, and the
// modem-state byte expected, or -1.
struct ModemRow {
  const char* name;
  uint8_t mask;
  uint8_t before;
  uint8_t after;
  int notified;  // -1: nothing sent
};

// Answers that wait carry what the line took, one per command sent, and a
// question is answered at once with what is in force.
TEST(ComPortServer, AnswersMayWaitForTheLineInForce) {
  // With answers set to wait, setting commands still raise their events at once. Their replies are
  // held until answerLine reports what the device actually took.
  Session server(Role::Server);
  agree(server);
  server.s.setAnswersWait(true);
  // Four setting commands and nothing is sent back yet.
  EXPECT_EQ(server.feed(comPort({4, 3}) + comPort({3, 3}) + comPort({4, 3}) + comPort({1, 0, 0, 0x4b, 0})), "");
  EXPECT_TRUE(server.s.answersWaiting());
  EXPECT_EQ(seen(server.s), (std::vector<Seen>{{Kind::StopSize, 3}, {Kind::Parity, 3}, {Kind::StopSize, 3},
                                               {Kind::BaudRate, 19200}}));
  // A question is not held back: data size is answered at once from the default line, 8.
  EXPECT_EQ(server.feed(comPort({2, 0})), comPort({102, 8}));
  // The device took the speed and kept one stop bit and no parity.
  server.s.answerLine({19200, 8, msm::Parity::None, msm::StopBits::One});
  // Answers come out by setting (speed, then parity, then stop size), not in the order the
  // commands came. There is one answer per command, so the two stop-size commands give two 104
  // replies. Each reply carries what the line took (1), not what was asked (3).
  EXPECT_EQ(server.sent(), comPort({101, 0, 0, 0x4b, 0}) + comPort({103, 1}) + comPort({104, 1}) + comPort({104, 1}));
  EXPECT_FALSE(server.s.answersWaiting());
  // The taken line, not the requested one, becomes the line in force.
  EXPECT_EQ(server.s.line(), (msm::LineSettings{19200, 8, msm::Parity::None, msm::StopBits::One}));
  // Nothing waits: a later line in force answers nothing.
  server.s.answerLine({9600, 8, msm::Parity::None, msm::StopBits::One});
  // With nothing waiting, answerLine sends nothing.
  EXPECT_EQ(server.sent(), "");
}

// As the rows show, the sent byte holds state bits (CTS 0x10, DSR 0x20, ring 0x40, carrier 0x80)
// and change bits in the low nibble, filtered by the mask. It is sent only when lines changed and
// the masked byte is not zero. For example, DSR rising beside CTS under 0xff gives 0x30 plus 0x02,
// that is 0x32. Under mask 0x10 the same change sends just 0x10. A ring starting sets no change
// bit; only its end does (0x04).
TEST(ComPortServer, ModemLinesAreNotifiedAsTheMaskAllows) {
  const std::vector<ModemRow> rows = {
      {"CTS raised", 0xff, 0, kClearToSend, 0x11},
      {"CTS dropped", 0xff, kClearToSend, 0, 0x01},
      {"DSR raised beside CTS", 0xff, kClearToSend, kClearToSend | kDataSetReady, 0x32},
      {"both raised at once", 0xff, 0, kClearToSend | kDataSetReady, 0x33},
      {"carrier detected", 0xff, 0, kCarrierDetect, 0x88},
      {"ring ends", 0xff, kRingIndicator, 0, 0x04},
      {"ring begins: no edge bit", 0xff, 0, kRingIndicator, 0x40},
      {"no change", 0xff, kClearToSend, kClearToSend, -1},
      {"mask 0 silences everything", 0x00, 0, kClearToSend | kDataSetReady, -1},
      {"CTS state only, CTS raised", 0x10, 0, kClearToSend, 0x10},
      {"CTS state only, CTS dropped", 0x10, kClearToSend, 0, -1},
      {"CTS state only, DSR raised", 0x10, kClearToSend, kClearToSend | kDataSetReady, 0x10},
      {"DSR change only, DSR raised", 0x02, 0, kDataSetReady, 0x02},
      {"DSR change only, CTS raised", 0x02, 0, kClearToSend, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session server(Role::Server);
    // Lines are set before agreement, so the starting state is not itself a change to report.
    server.s.setModemLines(row.before);
    agree(server);
    server.feed(comPort({11, row.mask}));
    server.s.setModemLines(row.after);
    // feed already returned the mask confirmation, so sent() holds only what the line change
    // produced.
    EXPECT_EQ(server.sent(), row.notified < 0 ? std::string() : comPort({107, row.notified}));
    EXPECT_EQ(server.s.modemState(), row.after);
  }
}

// Line switches before agreement send nothing. Agreement reports the current modem state once,
// even when it is 0, and later switches are reported as changes.
TEST(ComPortServer, SwitchesBeforeTheOptionIsAgreedAreToldOnceItIs) {
  Session server(Role::Server);
  server.s.setDataSetReady(true);
  server.s.setClearToSend(true);
  // CTS up then down leaves DSR alone, so the report at agreement is DSR with no change bits.
  server.s.setClearToSend(false);
  EXPECT_TRUE(server.s.output().empty());
  // Even with every line down the application learns the state.
  Session quiet(Role::Server);
  EXPECT_EQ(quiet.feed(bytes({kIac, kWill, 44})), comPort({107, 0}));
  EXPECT_EQ(server.feed(bytes({kIac, kWill, 44})), comPort({107, kDataSetReady}));
  EXPECT_EQ(seen(server.s), (std::vector<Seen>{{Kind::ComPortAgreed, 0}}));
  server.s.setDataSetReady(false);
  // With no mask set by the client, dropping DSR sends the DSR-change bit alone.
  EXPECT_EQ(server.sent(), comPort({107, kDataSetReadyChanged}));
}

TEST(ComPortServer, AgreesWhicheverWayTheClientAsks) {
  // Some clients ask the server to perform the option instead of offering it.
  Session server(Role::Server);
  // A DO is answered with WILL, then the initial modem report, and the option becomes active.
  EXPECT_EQ(server.feed(bytes({kIac, kDo, 44})), bytes({kIac, kWill, 44}) + comPort({107, 0}));
  EXPECT_TRUE(server.s.comPortActive());
  // The later offer changes nothing and is not announced twice.
  server.s.clearEvents();
  // The following WILL sends nothing and raises no second ComPortAgreed.
  EXPECT_EQ(server.feed(bytes({kIac, kWill, 44})), "");
  EXPECT_TRUE(server.s.events().empty());
}

// Settings made before agreement are held, with later ones replacing earlier ones, and go out once
// when DO arrives.
TEST(ComPortClient, SettingsWaitForTheAgreementThenGoOutOnce) {
  Session client(Role::Client);
  client.s.setBaudRate(9600);
  client.s.setLine({19200, 7, msm::Parity::Even, msm::StopBits::Two});
  client.s.setDtr(true);
  client.s.setRts(false);
  client.s.purge(PurgeWhat::BothBuffers);  // nothing of ours there yet
  EXPECT_TRUE(client.s.output().empty());
  // setLine's 19200 replaces the 9600 baud. Control 8 is DTR on and 12 is RTS off. The purge made
  // before agreement is not sent.
  EXPECT_EQ(client.feed(bytes({kIac, kDo, 44})), comPort({1, 0, 0, 0x4b, 0}) + comPort({2, 7}) +
                                                     comPort({3, 3}) + comPort({4, 2}) + comPort({5, 8}) +
                                                     comPort({5, 12}));
  EXPECT_EQ(seen(client.s), (std::vector<Seen>{{Kind::ComPortAgreed, 0}}));
  // Once agreed each setting goes out at once.
  client.s.setStopBits(msm::StopBits::OneAndHalf);
  client.s.setBreak(true);
  client.s.setFlowControl(ControlCode::HardwareFlowControl);
  client.s.purge(PurgeWhat::TransmitBuffer);
  client.s.requestModemState();
  // Stop code 3 is 1.5 and control 5 turns break on. Purge 2 is the transmit buffer and command 7
  // asks the modem state.
  EXPECT_EQ(client.sent(),
            comPort({4, 3}) + comPort({5, 5}) + comPort({5, 3}) + comPort({12, 2}) + comPort({7}));
  // Values the protocol cannot carry are not sent.
  client.s.setBaudRate(0);
  client.s.setDataSize(9);
  client.s.setDataSize(4);
  client.s.setFlowControl(ControlCode::DtrOn);
  EXPECT_EQ(client.sent(), "");
}

// One client case: the bytes a server sends and the events the client must raise.
struct ClientRow {
  const char* name;
  std::string fromServer;
  std::vector<Seen> events;
};

// Server replies carry the command number plus 100 and update the client. Out-of-range values,
// truncated values, client-direction commands and unknown control values raise Unsupported with
// the received number. A mask confirmation raises nothing.
TEST(ComPortClient, FollowsWhatTheServerReports) {
  const std::vector<ClientRow> rows = {
      {"speed", comPort({101, 0, 0, 0x4b, 0}), {{Kind::BaudRate, 19200}}},
      {"data size", comPort({102, 7}), {{Kind::DataSize, 7}}},
      {"parity", comPort({103, 5}), {{Kind::Parity, 5}}},
      {"stop size", comPort({104, 3}), {{Kind::StopSize, 3}}},
      {"DTR", comPort({105, 9}), {{Kind::Dtr, 0}}},
      {"RTS", comPort({105, 11}), {{Kind::Rts, 1}}},
      {"break", comPort({105, 5}), {{Kind::Break, 1}}},
      {"flow control", comPort({105, 2}), {{Kind::FlowControl, 2}}},
      {"inbound flow control", comPort({105, 15}), {{Kind::InboundFlowControl, 15}}},
      {"modem state", comPort({107, 0x31}), {{Kind::ModemState, 0x31}}},
      {"line state", comPort({106, 0x10}), {{Kind::LineState, 0x10}}},
      {"purge done", comPort({112, 3}), {{Kind::Purge, 3}}},
      {"suspend", comPort({108}), {{Kind::PeerSuspend, 1}}},
      {"mask confirmed", comPort({111, 0xff}), {}},
      {"parity out of range", comPort({103, 9}), {{Kind::Unsupported, 103}}},
      {"speed cut short", comPort({101, 0, 0}), {{Kind::Unsupported, 101}}},
      {"a client's command sent to the client", comPort({1, 0, 0, 0x4b, 0}), {{Kind::Unsupported, 1}}},
      {"unknown control answer", comPort({105, 77}), {{Kind::Unsupported, 105}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session client(Role::Client);
    agree(client);
    // The client never replies to what the server reports.
    EXPECT_EQ(client.feed(row.fromServer), "");
    EXPECT_EQ(seen(client.s), row.events);
  }
}

TEST(ComPortEnds, ClientAndServerAgreeOnEverySetting) {
  // Both sessions are built with Opening::Kept; after the exchange both must report the option
  // active and binary mode both ways.
  Session client(Role::Client, Session::Opening::Kept), server(Role::Server, Session::Opening::Kept);
  server.s.setClearToSend(true);
  client.s.setLine({19200, 7, msm::Parity::Even, msm::StopBits::Two});
  client.s.setDtr(false);
  client.s.setRts(true);
  exchange(client, server);
  ASSERT_TRUE(client.s.comPortActive());
  ASSERT_TRUE(server.s.comPortActive());
  EXPECT_TRUE(client.s.binaryBothWays());
  EXPECT_TRUE(server.s.binaryBothWays());
  // The client's settings, made before agreement, end up in force at the server and are reported
  // back to the client.
  EXPECT_EQ(server.s.line(), (msm::LineSettings{19200, 7, msm::Parity::Even, msm::StopBits::Two}));
  EXPECT_EQ(client.s.line(), server.s.line());
  EXPECT_FALSE(server.s.dtr());
  EXPECT_FALSE(client.s.dtr());
  EXPECT_TRUE(client.s.rts());
  // CTS set at the server before agreement reaches the client as its modem state.
  EXPECT_EQ(client.s.modemState(), kClearToSend);

  client.s.clearEvents();
  server.s.setDataSetReady(true);
  client.s.setBreak(true);
  // Every byte value, 0xff included, must cross both ways unchanged while the option is active.
  const std::string plain = msmtest::everyByteValue();
  client.s.sendData(plain.data(), plain.size());
  server.s.sendData(plain.data(), plain.size());
  exchange(client, server);
  // The DSR rise arrives together with its change bit.
  EXPECT_EQ(client.s.modemState(), kClearToSend | kDataSetReady | kDataSetReadyChanged);
  EXPECT_TRUE(server.s.breakOn());
  EXPECT_EQ(client.data, plain);
  EXPECT_EQ(server.data, plain);
}

TEST(ComPortEnds, PeerThatRefusesTheOptionCarriesPlainData) {
  struct Row {
    const char* name;
    Role role;
    std::string refusal;
  };
  // A DONT to a client or a WONT to a server is a refusal.
  const std::vector<Row> rows = {
      {"server refuses the client", Role::Client, bytes({kIac, kDont, 44})},
      {"client refuses the server", Role::Server, bytes({kIac, kWont, 44})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session end(row.role);
    // The refusal raises ComPortRefused once, and data after it is still delivered, with the
    // escaped 255 unescaped.
    end.feed(row.refusal + "hello" + escaped(bytes({255, 0})));
    EXPECT_EQ(seen(end.s), (std::vector<Seen>{{Kind::ComPortRefused, 0}}));
    EXPECT_TRUE(end.s.comPortRefused());
    EXPECT_FALSE(end.s.comPortActive());
    EXPECT_EQ(end.data, "hello" + bytes({255, 0}));
    // No subnegotiation goes to a peer that refused them.
    end.s.setBaudRate(19200);
    end.s.setDtr(true);
    end.s.setClearToSend(true);
    end.s.sendData("\xff", 1);
    // After a refusal no setting or line change produces output; only data goes out, with 0xff
    // escaped.
    EXPECT_EQ(end.sent(), escaped("\xff"));
  }
}

TEST(ComPortEnds, BrokenStreamIsReportedOnce) {
  Session client(Role::Client);
  agree(client);
  // A 20000-byte subnegotiation breaks the stream. "ok" before it is kept and everything after it
  // is dropped, including "garbage".
  client.feed("ok" + bytes({kIac, kSb, 44}) + std::string(20000, 1) + bytes({kIac, kSe}) + "garbage");
  EXPECT_EQ(client.data, "ok");
  EXPECT_EQ(seen(client.s), (std::vector<Seen>{{Kind::Failed, 0}}));
  EXPECT_TRUE(client.s.failed());
  client.feed(comPort({107, 0x10}));
  // Once failed, further input raises no events, so Failed stays the only one.
  EXPECT_EQ(client.s.events().size(), 1u);
}

// Parity and stop codes map both ways for every value the line settings allow. Codes outside the
// ranges the command rows accept, such as parity 0 and 6 or stop 0 and 4, give nullopt.
TEST(ComPortCodes, LineSettingsMapToTheProtocolsCodesAndBack) {
  struct Row {
    msm::Parity parity;
    ParityCode code;
  };
  for (const Row& row : {Row{msm::Parity::None, ParityCode::None}, Row{msm::Parity::Odd, ParityCode::Odd},
                         Row{msm::Parity::Even, ParityCode::Even}, Row{msm::Parity::Mark, ParityCode::Mark},
                         Row{msm::Parity::Space, ParityCode::Space}}) {
    EXPECT_EQ(parityCode(row.parity), row.code);
    EXPECT_EQ(parityOfCode(uint8_t(row.code)), row.parity);
  }
  EXPECT_EQ(parityOfCode(0), std::nullopt);
  EXPECT_EQ(parityOfCode(6), std::nullopt);
  for (auto stop : {msm::StopBits::One, msm::StopBits::OneAndHalf, msm::StopBits::Two})
    EXPECT_EQ(stopBitsOfCode(uint8_t(stopSizeCode(stop))), stop);
  // One and a half stop bits has its own code rather than sharing one with One or Two.
  EXPECT_EQ(stopSizeCode(msm::StopBits::OneAndHalf), StopSizeCode::OneAndHalf);
  EXPECT_EQ(stopBitsOfCode(0), std::nullopt);
  EXPECT_EQ(stopBitsOfCode(4), std::nullopt);
  for (auto flow : {msm::FlowControl::None, msm::FlowControl::XonXoff, msm::FlowControl::Hardware})
    EXPECT_EQ(flowOfCode(uint8_t(flowCode(flow))), flow);
  // DCD and DSR flow control are no serial line's here.
  EXPECT_EQ(flowOfCode(uint8_t(ControlCode::DcdFlowControl)), std::nullopt);
  EXPECT_EQ(flowOfCode(uint8_t(ControlCode::DsrFlowControl)), std::nullopt);
}

}  // namespace
