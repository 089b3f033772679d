// The device on the network, in the engine: COM1 is a link to
// rfc2217://127.0.0.1:PORT. Behind it, ser2net with a pty as its device
// (the whole road: pyserial, our server, the engine, our client, ser2net),
// or, where a pty cannot show what arrived (parity, data bits, control
// lines), a protocol server of the test's own that records what it is told.
#include "core/net/network_device.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "core/device_port_switch.h"
#include "net_engine_fixture.h"
#include "net_wire.h"
#include "support/cpu_time.h"
#include "support/sanitizers.h"

using namespace nettest;
using msm::Engine;
using msmtest::PtyDevice;
using msmtest::ScratchFolder;
using F = Engine::Field;
using Kind = msm::net::ComPortEvent::Kind;

namespace {

constexpr size_t kMebibyte = 1 << 20;

speed_t ptySpeed(int master) {
  termios t{};
  return tcgetattr(master, &t) == 0 ? cfgetospeed(&t) : 0;
}

bool ptyTwoStopBits(int master) {
  termios t{};
  return tcgetattr(master, &t) == 0 && (t.c_cflag & CSTOPB);
}

class BehindSer2net : public NetworkEngine {
 protected:
  void SetUp() override {
    NetworkEngine::SetUp();
    if (IsSkipped()) return;
    if (ser2netProgram().isEmpty())
      GTEST_SKIP() << "ser2net is missing: install ser2net (scripts/deps.sh does)";
    ASSERT_NE(devicePort, 0);
    ASSERT_TRUE(ser2net.start(deviceFolder.path(), device.slavePath(), devicePort));
    ASSERT_TRUE(ser2net.listening(devicePort, 20000)) << ser2net.process.transcript();
    ASSERT_TRUE(linkDevice("rfc2217://127.0.0.1:" + std::to_string(devicePort)));
    start();
    ASSERT_TRUE(status(0, "PORT OPEN")) << engine->status(0).detail.toStdString();
    // ser2net opens the pty once our connection comes, at 9600 (a pty
    // starts at 38400): what the device sends before that is not the
    // tests' to count on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ptySpeed(device.master()) == B9600; }, 10000));
  }

  ScratchFolder deviceFolder;
  PtyDevice device{deviceFolder.path(), 1};
  uint16_t devicePort = freeLoopbackPort();
  Ser2net ser2net;
};

TEST_F(BehindSer2net, TheApplicationsLineReachesThePanelAndTheDevice) {
  EXPECT_EQ(engine->status(0).detail.toStdString(),
            folder.file("COM1") + " -> rfc2217://127.0.0.1:" + std::to_string(devicePort));
  application("open");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return panel(F::Baud) == "19200" && panel(F::Parity) == "Even" && panel(F::DataBits) == "7" &&
               panel(F::StopBits) == "1";
      },
      10000))
      << engine->deviceSettingsText();
  EXPECT_EQ(engine->deviceSettingsText(), "19200,E,7,1");
  // The device behind ser2net follows: a pty shows the speed and the stop
  // bits (it keeps neither parity nor data bits).
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return ptySpeed(device.master()) == B19200 && !ptyTwoStopBits(device.master()); }, 10000));
  EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
}

TEST_F(BehindSer2net, AMebibyteEachWayThroughBothNetworkEndsArrivesByteExact) {
  PeerProcess& app = application("open", {"115200", "8", "N"});
  FdPump pty(device.master());
  const std::string toApp =
      msmtest::everyByteValue() + std::string(300, '\xff') + msmtest::testPattern(kMebibyte - 556, 51);
  const std::string fromApp =
      msmtest::testPattern(kMebibyte - 512, 52) + msmtest::everyByteValue() + std::string(256, '\xff');
  ASSERT_TRUE(writeFile(folder.file("from-app.bin"), fromApp));
  pty.send(toApp);
  app.say("exchange " + folder.file("from-app.bin") + " " + folder.file("to-app.bin") + " " +
          std::to_string(toApp.size()));
  EXPECT_EQ(app.line("exchanged", 240000), "exchanged " + std::to_string(toApp.size())) << app.transcript();
  EXPECT_TRUE(QTest::qWaitFor([&] { return pty.received.size() >= fromApp.size(); }, 60000));
  EXPECT_TRUE(pty.received == fromApp)
      << "what reached the device differs (" << pty.received.size() << " bytes)";
  EXPECT_TRUE(readFile(folder.file("to-app.bin")) == toApp) << "what reached the application differs";
  EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
}

TEST_F(BehindSer2net, StoppedMidTrafficShowsErrorAndTrafficResumesOnceItIsBack) {
  PeerProcess& app = application("open", {"115200", "8", "N"});
  FdPump pty(device.master());
  const std::string flood = msmtest::testPattern(16 * kMebibyte, 53);
  ASSERT_TRUE(writeFile(folder.file("flood.bin"), flood));
  app.say("exchange " + folder.file("flood.bin") + " " + folder.file("nothing.bin") + " 0");
  ASSERT_TRUE(QTest::qWaitFor([&] { return pty.received.size() >= 256 * 1024; }, 60000));
  ser2net.process.terminate();
  ASSERT_TRUE(ser2net.process.waitForEnd(10000));
  ASSERT_TRUE(status(0, "ERROR")) << engine->status(0).detail.toStdString();
  const std::string reason = engine->status(0).detail.toStdString();
  EXPECT_NE(reason.find(folder.file("COM1") + " -> rfc2217://127.0.0.1:" + std::to_string(devicePort) + ": "),
            std::string::npos)
      << reason;
  EXPECT_EQ(engine->status(0).colour, Engine::Status::Red);
  // What did arrive arrived in order.
  const size_t arrived = pty.received.size();
  EXPECT_LT(arrived, flood.size());
  EXPECT_TRUE(flood.compare(0, arrived, pty.received) == 0);

  // While it is away, an opening says why it cannot be had: at first why
  // the connection ended, once the port's turn to be tried comes again why
  // it cannot be made.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        engine->applyPanel();
        return engine->status(0).detail.indexOf("Connection refused") != -1;
      },
      10000))
      << engine->status(0).detail.toStdString();
  EXPECT_EQ(engine->status(0).caption, "ERROR");

  // Back: the program connects again by itself, and the application, held
  // back meanwhile, goes on where it was.
  Ser2net back;
  ASSERT_TRUE(back.start(deviceFolder.path(), device.slavePath(), devicePort));
  EXPECT_TRUE(status(0, "PORT OPEN", 20000)) << engine->status(0).detail.toStdString();
  EXPECT_EQ(app.line("exchanged", 120000), "exchanged 0") << app.transcript();
  const std::string tail = flood.substr(flood.size() - 64 * 1024);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return pty.received.size() >= arrived + tail.size() &&
               pty.received.compare(pty.received.size() - tail.size(), tail.size(), tail) == 0;
      },
      60000))
      << pty.received.size() << " bytes reached the device; the application said: " << app.transcript();
  const size_t before = pty.received.size();
  app.say("send " + hexOf("ATZ\r"));
  EXPECT_EQ(app.line("sent"), "sent");
  EXPECT_TRUE(QTest::qWaitFor([&] { return pty.received.size() >= before + 4; }, 10000));
  EXPECT_EQ(pty.received.substr(before), "ATZ\r");
  pty.send("\r\nOK\r\n");
  app.say("recv 6");
  EXPECT_EQ(app.line("recv"), "recv " + hexOf("\r\nOK\r\n"));
}

// ---- a protocol server of the test's own behind COM1 ----------------------

class BehindOwnServer : public BehindTestServer {
 protected:
  uint32_t lastValue(Kind kind) const {
    for (auto e = remote->events.rbegin(); e != remote->events.rend(); ++e)
      if (e->kind == kind) return e->value;
    return ~0u;
  }

  msm::net::NetworkDevice& networkDevice() {
    auto& ports = dynamic_cast<msm::DevicePortSwitch&>(engine->device());
    return dynamic_cast<msm::net::NetworkDevice&>(ports.current());
  }
};

TEST_F(BehindOwnServer, TheRemotePortGetsTheApplicationsWholeLine) {
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return remote->session.line() ==
               msm::LineSettings{9600, 8, msm::Parity::None, msm::StopBits::One};
      },
      10000));
  application("open");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return remote->session.line() ==
               msm::LineSettings{19200, 7, msm::Parity::Even, msm::StopBits::One};
      },
      10000))
      << msm::settingsText(remote->session.line());
  // The panel's 1.5 stop bits travel too.
  engine->setPanelText(F::StopBits, "1.5");
  engine->applyPanel();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return remote->session.line().stopBits == msm::StopBits::OneAndHalf; }, 10000));
  EXPECT_EQ(engine->lineProblem(), "");
  // What the protocol cannot carry stays here, and the rest goes.
  engine->setPanelText(F::DataBits, "4");
  engine->setPanelText(F::Baud, "2400");
  engine->applyPanel();
  EXPECT_TRUE(QTest::qWaitFor([&] { return remote->session.line().baud == 2400; }, 10000));
  EXPECT_EQ(remote->session.line().dataBits, 7);
  EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
  EXPECT_NE(engine->lineProblem().indexOf("4 data bits (5 to 8 travel over the network)"), -1)
      << engine->lineProblem().toStdString();
  // Once the remote port has answered, it is still the line in force.
  EXPECT_TRUE(QTest::qWaitFor([&] { return remote->session.output().empty(); }, 1000));
  QTest::qWait(50);
  EXPECT_EQ(engine->deviceSettingsText(), "2400,E,7,1.5");
}

TEST_F(BehindOwnServer, WhatTheRemotePortAnswersIsTheLineInForce) {
  // The opening's line, the stop bits last, answered as it came.
  ASSERT_TRUE(QTest::qWaitFor([&] { return remote->saw(Kind::StopSize, 1); }, 10000));
  // A remote port that keeps no parity answers with the parity it keeps.
  remote->session.setAnswersWait(true);
  engine->setPanelText(F::Parity, "E");
  engine->setPanelText(F::Baud, "4800");
  engine->applyPanel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return remote->session.answersWaiting() && remote->session.line().parity == msm::Parity::Even; }, 10000));
  msm::LineSettings kept = remote->session.line();
  kept.parity = msm::Parity::None;
  remote->session.answerLine(kept);
  remote->flush();
  EXPECT_TRUE(QTest::qWaitFor([&] { return engine->deviceSettingsText() == "4800,N,8,1"; }, 10000))
      << engine->deviceSettingsText();
  EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
  EXPECT_NE(engine->status(0).detail.indexOf("Not taken: parity Even (the remote port did not take it)"), -1)
      << engine->status(0).detail.toStdString();
}

TEST_F(BehindOwnServer, TheApplicationsAndThePanelsControlLinesReachTheRemotePort) {
  PeerProcess& app = application("open", {"9600", "8", "N"});
  struct Row {
    const char* command;  // the application's; empty: the panel's below
    void (Engine::*panel)(bool);
    bool on;
    Kind kind;
    uint32_t value;
  };
  const Row rows[] = {
      {"dtr 0", nullptr, false, Kind::Dtr, 0},
      {"dtr 1", nullptr, false, Kind::Dtr, 1},
      {"rts 0", nullptr, false, Kind::Rts, 0},
      {"rts 1", nullptr, false, Kind::Rts, 1},
      {"break 1", nullptr, false, Kind::Break, 1},
      {"break 0", nullptr, false, Kind::Break, 0},
      {"rtscts 1", nullptr, false, Kind::FlowControl, uint32_t(msm::net::ControlCode::HardwareFlowControl)},
      {"rtscts 0", nullptr, false, Kind::FlowControl, uint32_t(msm::net::ControlCode::NoFlowControl)},
      {"xonxoff 1", nullptr, false, Kind::FlowControl, uint32_t(msm::net::ControlCode::XonXoffFlowControl)},
      {"", &Engine::setDtr, false, Kind::Dtr, 0},
      {"", &Engine::setRts, false, Kind::Rts, 0},
      {"", &Engine::setRts, true, Kind::Rts, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(*row.command ? row.command : "panel");
    remote->events.clear();
    if (*row.command) {
      app.say(row.command);
      ASSERT_EQ(app.line("done"), "done") << app.transcript();
    } else {
      (engine.get()->*row.panel)(row.on);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastValue(row.kind) == row.value; }, 10000))
        << lastValue(row.kind);
  }
}

// The server's modem state is the device's input lines, for the engine as
// for the device port.
TEST_F(BehindOwnServer, TheRemoteModemStateIsFollowed) {
  using msm::net::kCarrierDetect;
  using msm::net::kClearToSend;
  using msm::net::kDataSetReady;
  using msm::net::kRingIndicator;
  struct Row {
    uint8_t lines;
  };
  for (const Row& row : {Row{kDataSetReady}, Row{kDataSetReady | kClearToSend}, Row{kCarrierDetect},
                         Row{kRingIndicator}, Row{0}}) {
    SCOPED_TRACE(int(row.lines));
    remote->session.setModemLines(row.lines);
    remote->flush();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (networkDevice().remoteModemState() & msm::net::kModemLines) == row.lines; }, 10000))
        << int(networkDevice().remoteModemState());
    const msm::ControlLines expected{std::nullopt, std::nullopt, (row.lines & kClearToSend) != 0,
                                     (row.lines & kDataSetReady) != 0, (row.lines & kCarrierDetect) != 0,
                                     (row.lines & kRingIndicator) != 0};
    auto inputs = [&] {
      msm::ControlLines l = engine->controlLines();
      l.dtr = l.rts = std::nullopt;
      return l;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return inputs() == expected; }, 10000));
  }
  // Gone with the connection: not known any more.
  remote.reset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !engine->controlLines().cts && !engine->controlLines().ri; }, 10000));
}

TEST_F(BehindOwnServer, AReopenKeepsTheConnectionAndSendsTheNewSettings) {
  engine->setPanelText(F::Baud, "57600");
  engine->applyPanel();
  EXPECT_TRUE(QTest::qWaitFor([&] { return remote->session.line().baud == 57600; }, 10000));
  EXPECT_EQ(listener.accept(200), -1) << "the reopen made a new connection";
  EXPECT_FALSE(remote->closed);
  // Bytes cross both ways on the same connection.
  PeerProcess& app = application("open", {"57600", "8", "N"});
  remote->send("from the device");
  app.say("recv 15");
  EXPECT_EQ(app.line("recv"), "recv " + hexOf("from the device"));
  app.say("send " + hexOf(std::string("\xff\x00\xff", 3)));
  EXPECT_EQ(app.line("sent"), "sent");
  EXPECT_TRUE(QTest::qWaitFor([&] { return remote->received == std::string("\xff\x00\xff", 3); }, 10000));
}

TEST_F(BehindOwnServer, ClearingTheMonitorPurgesWhatTheRemotePortHolds) {
  remote->events.clear();
  ASSERT_TRUE(engine->flushPorts());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return lastValue(Kind::Purge) == uint32_t(msm::net::PurgeWhat::ReceiveBuffer); }, 10000));
}

TEST_F(BehindOwnServer, TheRemoteEndClosingShowsErrorWithTheReason) {
  remote.reset();
  ASSERT_TRUE(status(0, "ERROR"));
  // A close with something of ours still unread there comes as a reset.
  const QString detail = engine->status(0).detail;
  EXPECT_TRUE(detail.startsWith(QString::fromStdString(folder.file("COM1") + " -> rfc2217://127.0.0.1:")) &&
              (detail.endsWith(": the connection was closed by the other end") ||
               detail.endsWith(": Connection reset by peer")))
      << detail.toStdString();
}

TEST_F(BehindOwnServer, IdleWithBothNetworkEndsConnectedCostsNoMeasurableCpu) {
  if (msmtest::kUnderSanitizer) GTEST_SKIP() << "CPU figures mean nothing under a sanitizer";
  application("open", {"9600", "8", "N"});
  ASSERT_TRUE(status(1, "PORT OPEN"));
  // Settled once the settings and their reopen are through.
  EXPECT_LT(msmtest::idleCpuMs(300), msmtest::kIdleCpuBudgetMs);
}

// ---- what COM1 names -------------------------------------------------------

class NamedDevice : public NetworkEngine {};

TEST_F(NamedDevice, ALinkThatNamesNoReachablePortShowsErrorWithTheReason) {
  const uint16_t closed = freeLoopbackPort();
  struct Row {
    std::string target, baud, dataBits, reason;
  };
  const std::string refusing = "rfc2217://127.0.0.1:" + std::to_string(closed);
  const Row rows[] = {
      {refusing, "9600", "8", "Connection refused"},
      {"rfc2217://127.0.0.1", "9600", "8", "a port number is missing"},
      {"rfc2217://127.0.0.1:70000", "9600", "8", "'70000' is not a port number"},
      {"rfc2217://:4000", "9600", "8", "the host is missing"},
      {"rfc2217://[::1:4000", "9600", "8", "'[' without ']'"},
  };
  start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target + " " + row.baud + " " + row.dataBits);
    ASSERT_TRUE(linkDevice(row.target));
    engine->setPanelText(F::Baud, row.baud);
    engine->setPanelText(F::DataBits, row.dataBits);
    engine->applyPanel();
    // A refusal comes from the I/O thread a moment later.
    EXPECT_TRUE(status(0, "ERROR"));
    const std::string detail = engine->status(0).detail.toStdString();
    EXPECT_NE(detail.find(row.target), std::string::npos) << detail;
    EXPECT_NE(detail.find(row.reason), std::string::npos) << detail;
  }
}

// A remote port slow to take the connection: its backlog is full, so the
// connection waits for the handshake's next try, a second or more. The
// opening waits for none of it, and what the application sends meanwhile
// reaches the remote port once the connection is made.
TEST_F(NamedDevice, AnOpeningWaitsForNoConnectionAndLosesNothingMeanwhile) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a = loopback(0);
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(server, 0), 0);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&a), &size), 0);
  std::vector<int> fillers;
  std::vector<uint16_t> fillerPorts;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockaddr_in local{};
    socklen_t localSize = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize);
    fillers.push_back(fd);
    fillerPorts.push_back(ntohs(local.sin_port));
  }
  start();
  PeerProcess& app = application("open");
  ASSERT_TRUE(linkDevice("rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
  const auto asked = std::chrono::steady_clock::now();
  engine->applyPanel();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
  EXPECT_EQ(engine->status(0).caption, "PORT OPEN") << engine->status(0).detail.toStdString();
  app.say("send " + hexOf("ATZ\r"));
  EXPECT_EQ(app.line("sent"), "sent") << app.transcript();

  // The remote port takes its connections now; ours is the one that is no
  // filler's.
  int ours = -1;
  const bool came = QTest::qWaitFor(
      [&] {
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        const int fd =
            ::accept4(server, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return false;
        if (std::find(fillerPorts.begin(), fillerPorts.end(), ntohs(peer.sin_port)) != fillerPorts.end()) {
          ::close(fd);
          return false;
        }
        ours = fd;
        return true;
      },
      20000);
  for (int fd : fillers) ::close(fd);
  ::close(server);
  ASSERT_TRUE(came);
  NetEnd remote(ours, msm::net::ComPortSession::Role::Server);
  EXPECT_TRUE(QTest::qWaitFor([&] { return remote.received == "ATZ\r"; }, 10000)) << remote.received;
  EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
}

TEST_F(NamedDevice, AServerThatRefusesTheOptionIsRefusedAndNotTriedAgain) {
  LoopbackListener plainTelnet;
  ASSERT_TRUE(linkDevice("rfc2217://127.0.0.1:" + std::to_string(plainTelnet.port())));
  start();
  const int fd = plainTelnet.accept(10000);
  ASSERT_GE(fd, 0);
  // A telnet server that will not hear of the serial line.
  const std::string refusal =
      bytes({kIac, kDont, msm::net::kComPortOption, kIac, kWont, msm::net::kComPortOption});
  ASSERT_EQ(::write(fd, refusal.data(), refusal.size()), ssize_t(refusal.size()));
  EXPECT_TRUE(status(0, "ERROR"));
  EXPECT_NE(engine->status(0).detail.indexOf("does not speak RFC 2217"), -1)
      << engine->status(0).detail.toStdString();
  // Only the user can mend that: nobody comes back to try again.
  EXPECT_EQ(plainTelnet.accept(msm::net::NetworkDevice::kRetryMs + 1000), -1);
  EXPECT_EQ(engine->status(0).caption, "ERROR");
  ::close(fd);
}

TEST_F(NamedDevice, ThePortFollowsWhatTheLinkNamesAtEachOpening) {
  PtyDevice serial(folder.path(), 1);  // COM1 -> the pty
  LoopbackListener remoteListener;
  start();
  ASSERT_TRUE(status(0, "PORT OPEN"));
  EXPECT_EQ(engine->status(0).detail.toStdString(), folder.file("COM1"));
  ASSERT_TRUE(linkDevice("rfc2217://127.0.0.1:" + std::to_string(remoteListener.port())));
  engine->applyPanel();
  ASSERT_EQ(engine->status(0).caption, "PORT OPEN") << engine->status(0).detail.toStdString();
  const int fd = remoteListener.accept(10000);
  ASSERT_GE(fd, 0);
  NetEnd remote(fd, msm::net::ComPortSession::Role::Server);
  remote.send("over the network");
  EXPECT_TRUE(QTest::qWaitFor([&] { return toApplication == "over the network"; }, 10000)) << toApplication;
  // Back to the pty: the connection ends.
  ASSERT_TRUE(linkDevice(serial.slavePath()));
  engine->applyPanel();
  ASSERT_EQ(engine->status(0).caption, "PORT OPEN") << engine->status(0).detail.toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return remote.closed; }, 10000));
  ASSERT_TRUE(serial.write("over the pty"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return toApplication == "over the networkover the pty"; }, 10000))
      << toApplication;
}

}  // namespace
