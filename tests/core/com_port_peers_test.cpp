// Both ends of the protocol against real, independently written peers on
// loopback: pyserial's RFC 2217 client as the application in front of the
// server end, and ser2net, with a pty as its serial device, behind the
// client end. Each test starts its peers and stops them at the end.
#include <gtest/gtest.h>
#include <termios.h>

#include <memory>

#include "core/net/com_port_session.h"
#include "net_peers.h"
#include "support/pty_fixture.h"

using namespace nettest;
using namespace msm::net;
using msmtest::PtyDevice;
using msmtest::ScratchFolder;
using Kind = ComPortEvent::Kind;
using Role = ComPortSession::Role;

namespace {

// 1 << 20 is 1,048,576 bytes. The transfers below are built to this size, for example 256 +
// (kMebibyte - 256).
constexpr size_t kMebibyte = 1 << 20;

// A Python script using pyserial connects to the listener as an RFC 2217 application, and the
// accepted socket becomes the server end. SetUp finishes only when the script reports "open".
class PyserialApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, when pyserial is absent.
    if (!pythonHasPyserial())
      GTEST_SKIP() << "pyserial is missing for " << kPython.toStdString()
                   << ": install python3-serial (scripts/deps.sh does)";
    ASSERT_NE(listener.port(), 0);
    ASSERT_TRUE(writeFile(folder.file("app.py"), kApplicationScript));
    const QString url = QString("rfc2217://127.0.0.1:%1").arg(listener.port());
    ASSERT_TRUE(app.start(kPython, {QString::fromStdString(folder.file("app.py")), url}));
    // Waits up to 20000 ms for the script to connect, and prints its transcript on failure.
    const int fd = listener.accept(20000);
    ASSERT_GE(fd, 0) << app.transcript();
    server = std::make_unique<NetEnd>(fd, Role::Server);
    // The panel's switches as the application finds them.
    server->session.setDataSetReady(true);
    server->session.setClearToSend(false);
    // Reaching "open" means the script's port is open, so the events checked by the first test
    // have already been negotiated.
    ASSERT_EQ(app.line("open"), "open") << app.transcript();
  }

  // Scans newest first so the latest event of that kind wins, and returns ~0u when none was seen.
  uint32_t lastValue(Kind kind) const {
    for (auto e = server->events.rbegin(); e != server->events.rend(); ++e)
      if (e->kind == kind) return e->value;
    return ~0u;
  }

  ScratchFolder folder;
  LoopbackListener listener;
  PeerProcess app;
  std::unique_ptr<NetEnd> server;
};

// Each line setting arrives as its own event, and session.line() gathers them into one
// LineSettings.
TEST_F(PyserialApplication, LineTheApplicationOpensWithIsReportedExactly) {
  EXPECT_TRUE(server->saw(Kind::ComPortAgreed));
  EXPECT_TRUE(server->saw(Kind::BaudRate, 19200));
  EXPECT_TRUE(server->saw(Kind::DataSize, 7));
  EXPECT_TRUE(server->saw(Kind::Parity, uint32_t(ParityCode::Even)));
  EXPECT_TRUE(server->saw(Kind::StopSize, uint32_t(StopSizeCode::One)));
  EXPECT_EQ(server->session.line(), (msm::LineSettings{19200, 7, msm::Parity::Even, msm::StopBits::One}));
  EXPECT_FALSE(server->saw(Kind::Unsupported));
  EXPECT_TRUE(server->session.binaryBothWays());
  EXPECT_TRUE(server->received.empty());
}

TEST_F(PyserialApplication, ApplicationSeesTheSwitchesAndEachChange) {
  // until-lines makes the script wait for those DSR and CTS states and then report them. The first
  // pair matches the switches set in SetUp.
  app.say("until-lines 1 0");
  EXPECT_EQ(app.line("lines"), "lines 1 0");
  // Each change travels as a notification: this application never asks.
  struct Row {
    bool dsr, cts;
    const char* seen;
  };
  for (const Row& row :
       {Row{true, true, "lines 1 1"}, Row{false, true, "lines 0 1"}, Row{false, false, "lines 0 0"}}) {
    server->session.setDataSetReady(row.dsr);
    server->session.setClearToSend(row.cts);
    // flush puts the pending notifications on the socket before the script starts waiting.
    server->flush();
    app.say(std::string("until-lines ") + (row.dsr ? "1 " : "0 ") + (row.cts ? "1" : "0"));
    EXPECT_EQ(app.line("lines"), row.seen);
  }
}

TEST_F(PyserialApplication, ControlLinesBreakFlowAndPurgeArriveAsEvents) {
  struct Row {
    const char* command;
    Kind kind;
    uint32_t value;
  };
  const Row rows[] = {
      {"dtr 0", Kind::Dtr, 0},
      {"dtr 1", Kind::Dtr, 1},
      {"rts 0", Kind::Rts, 0},
      {"break 1", Kind::Break, 1},
      {"break 0", Kind::Break, 0},
      {"rtscts 1", Kind::FlowControl, uint32_t(ControlCode::HardwareFlowControl)},
      {"purge-in", Kind::Purge, uint32_t(PurgeWhat::ReceiveBuffer)},
      {"purge-out", Kind::Purge, uint32_t(PurgeWhat::TransmitBuffer)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    server->events.clear();
    app.say(row.command);
    // Waits for the script's "done" before reading the latest event of the expected kind.
    ASSERT_EQ(app.line("done"), "done") << app.transcript();
    EXPECT_EQ(lastValue(row.kind), row.value);
  }
  EXPECT_FALSE(server->saw(Kind::Unsupported));
  // The final state follows the last row of each kind: dtr 1, rts 0, break 0.
  EXPECT_TRUE(server->session.dtr());
  EXPECT_FALSE(server->session.rts());
  EXPECT_FALSE(server->session.breakOn());
}

TEST_F(PyserialApplication, MebibyteEachWayAtOnceArrivesByteExact) {
  // Both directions add up to one mebibyte and contain every byte value, including 0xFF, which
  // Telnet must double on the wire. fromApp ends with a long run of 0xFF.
  const std::string toApp = msmtest::everyByteValue() + msmtest::testPattern(kMebibyte - 256, 7);
  const std::string fromApp =
      msmtest::testPattern(kMebibyte - 512, 8) + msmtest::everyByteValue() + std::string(256, '\xff');
  ASSERT_TRUE(writeFile(folder.file("from-app.bin"), fromApp));
  // Sent before the script starts its exchange, so both directions are in flight at once. The
  // script is told toApp's size so it knows when to stop reading.
  server->send(toApp);
  app.say("exchange " + folder.file("from-app.bin") + " " + folder.file("to-app.bin") + " " +
          std::to_string(toApp.size()));
  EXPECT_EQ(app.line("exchanged", 240000), "exchanged " + std::to_string(toApp.size())) << app.transcript();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return server->received.size() >= fromApp.size() || server->closed; }, 60000));
  EXPECT_EQ(server->received.size(), fromApp.size());
  // Compared inside EXPECT_TRUE so a mismatch does not print a mebibyte of data.
  EXPECT_TRUE(server->received == fromApp) << "what the application sent differs";
  EXPECT_TRUE(readFile(folder.file("to-app.bin")) == toApp) << "what the application received differs";
}

TEST_F(PyserialApplication, ApplicationClosingIsSeenAsAClosedConnection) {
  app.say("quit");
  EXPECT_EQ(app.line("closed"), "closed");
  ASSERT_TRUE(QTest::qWaitFor([&] { return server->closed; }, 10000));
  EXPECT_EQ(server->closeReason, "the peer closed the connection");
}

// ---- ser2net with a pty as the device ------------------------------------

struct PtyLine {
  // speed holds a termios speed code such as B9600, size holds the CSIZE bits, and the two flags
  // hold PARENB and CSTOPB.
  speed_t speed = 0;
  tcflag_t size = 0;
  bool parity = false;
  bool twoStopBits = false;
  bool operator==(const PtyLine& o) const {
    return speed == o.speed && size == o.size && parity == o.parity && twoStopBits == o.twoStopBits;
  }
};

std::ostream& operator<<(std::ostream& os, const PtyLine& l) {
  return os << "{speed code " << l.speed << ", size " << l.size << ", parity " << l.parity
            << ", two stop bits " << l.twoStopBits << "}";
}

// The settings ser2net left on the pty; the master sees the slave's.
PtyLine ptyLine(int master) {
  termios t{};
  // On failure a zeroed PtyLine is returned, which matches no expected row, so the waits time out
  // rather than pass.
  if (tcgetattr(master, &t) != 0) return {};
  return {cfgetospeed(&t), t.c_cflag & CSIZE, (t.c_cflag & PARENB) != 0, (t.c_cflag & CSTOPB) != 0};
}

// ser2net serves the pty's slave end on a free loopback port, and the client end connects to it.
// SetUp waits until the option is agreed, refused or the connection closed, and then requires it
// agreed.
class Ser2netDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ser2netProgram().isEmpty())
      GTEST_SKIP() << "ser2net is missing: install ser2net (scripts/deps.sh does)";
    const uint16_t port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(ser2net.start(folder.path(), device.slavePath(), port));
    const int fd = connectLoopback(port, 20000);
    ASSERT_GE(fd, 0) << ser2net.process.transcript();
    client = std::make_unique<NetEnd>(fd, Role::Client);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return client->session.comPortActive() || client->session.comPortRefused() || client->closed; },
        20000));
    ASSERT_TRUE(client->session.comPortActive()) << ser2net.process.transcript();
    // The option agreed is no sign that ser2net has opened the pty yet; its
    // speed is (a pty starts at 38400).
    ASSERT_TRUE(QTest::qWaitFor([&] { return ptyLine(device.master()).speed == B9600; }, 10000));
  }

  ScratchFolder folder;
  PtyDevice device{folder.path(), 1};
  Ser2net ser2net;
  std::unique_ptr<NetEnd> client;
};

TEST_F(Ser2netDevice, LineSetByTheClientReachesThePty) {
  // ser2net opens the pty at 9600 with eight bits, no parity and two stop bits.
  const PtyLine opened{B9600, CS8, false, true};
  ASSERT_TRUE(QTest::qWaitFor([&] { return ptyLine(device.master()) == opened; }, 10000))
      << ptyLine(device.master());
  // A pty keeps the speed and the stop bits it is given, and always shows
  // eight bits without parity: the rows stay within what it can show.
  struct Row {
    msm::LineSettings line;
    PtyLine pty;
  };
  const Row rows[] = {
      {{19200, 8, msm::Parity::None, msm::StopBits::One}, {B19200, CS8, false, false}},
      {{57600, 8, msm::Parity::None, msm::StopBits::Two}, {B57600, CS8, false, true}},
      {{115200, 8, msm::Parity::None, msm::StopBits::One}, {B115200, CS8, false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line.baud);
    client->events.clear();
    client->session.setLine(row.line);
    client->flush();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ptyLine(device.master()) == row.pty; }, 10000))
        << ptyLine(device.master());
    // ser2net answers with the values in force.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->saw(Kind::StopSize); }, 10000));
    EXPECT_TRUE(client->saw(Kind::BaudRate, row.line.baud));
    EXPECT_TRUE(client->saw(Kind::DataSize, 8));
    EXPECT_TRUE(client->saw(Kind::Parity, uint32_t(ParityCode::None)));
    // stopSizeCode turns StopBits into the protocol's code.
    EXPECT_TRUE(client->saw(Kind::StopSize, uint32_t(stopSizeCode(row.line.stopBits))));
    EXPECT_EQ(client->session.line(), row.line);
  }
  EXPECT_FALSE(client->closed) << client->closeReason;
}

TEST_F(Ser2netDevice, MebibyteEachWayAtOnceArrivesByteExact) {
  // FdPump reads and writes the pty master on the device's side.
  FdPump pty(device.master());
  const std::string toDevice =
      msmtest::everyByteValue() + std::string(300, '\xff') + msmtest::testPattern(kMebibyte - 556, 21);
  const std::string fromDevice = msmtest::testPattern(kMebibyte - 256, 22) + msmtest::everyByteValue();
  client->send(toDevice);
  pty.send(fromDevice);
  // Allows up to 120 s for a mebibyte each way through ser2net and the pty.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return (pty.received.size() >= toDevice.size() && client->received.size() >= fromDevice.size()) ||
               client->closed;
      },
      120000))
      << pty.received.size() << " and " << client->received.size() << " bytes arrived";
  EXPECT_EQ(pty.received.size(), toDevice.size());
  EXPECT_EQ(client->received.size(), fromDevice.size());
  EXPECT_TRUE(pty.received == toDevice) << "what reached the device differs";
  EXPECT_TRUE(client->received == fromDevice) << "what came from the device differs";
  EXPECT_FALSE(client->closed) << client->closeReason;
}

TEST_F(Ser2netDevice, StoppedMidTrafficIsSeenAsAClosedConnection) {
  FdPump pty(device.master());
  // Sixteen mebibytes keep traffic flowing when ser2net is stopped, once the first 128 KiB have
  // reached the pty.
  const std::string flood = msmtest::testPattern(16 * kMebibyte, 5);
  client->send(flood);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pty.received.size() >= 128 * 1024; }, 30000));
  ser2net.process.terminate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return client->closed; }, 20000)) << client->unsent() << " bytes unsent";
  EXPECT_FALSE(client->closeReason.empty());
  // Fewer bytes than sent arrived, which shows the stop came in the middle of traffic.
  EXPECT_LT(pty.received.size(), flood.size());
  // What did arrive arrived in order.
  EXPECT_TRUE(flood.compare(0, pty.received.size(), pty.received) == 0);
}

}  // namespace
