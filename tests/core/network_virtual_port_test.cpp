// The virtual port over the network, in the engine, with pyserial's RFC 2217
// client as the application and a pty as the device at COM1: the line the
// application sets reaches the panel whole, the panel's switches reach the
// application, bytes cross exactly, one application holds the port at a
// time, and a slow or suspended application holds the device back without
// memory growing.
#include "core/net/network_virtual_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "net_engine_fixture.h"
#include "net_wire.h"

using namespace nettest;
using msm::Engine;
using msmtest::PtyApp;
using msmtest::PtyDevice;
using F = Engine::Field;

namespace {

constexpr size_t kMebibyte = 1 << 20;

class NetworkVirtualPort : public NetworkEngine {
 protected:
  void SetUp() override {
    NetworkEngine::SetUp();
    if (IsSkipped()) return;
    start();
    ASSERT_TRUE(status(0, "PORT OPEN")) << engine->status(0).detail.toStdString();
  }
  PtyDevice device{folder.path(), 1};
};

// The device here is a pty: it keeps the speed and the stop bits, and no
// parity and no data bits but 8. What it takes reaches the panel; what it
// does not is answered with what is in force, and the application learns
// at its opening that the port did not take it.
TEST_F(NetworkVirtualPort, TheLineTheApplicationSetsReachesThePanelAsFarAsTheDeviceTakesIt) {
  struct Row {
    QStringList opens;  // speed, data bits, parity letter
    const char* first;  // the application's first word
    const char *baud, *parity, *bits;
    const char* refused;  // part of the device status's tooltip
  };
  const Row rows[] = {
      {{"9600", "8", "N"}, "open", "9600", "None", "8", nullptr},
      {{"115200", "8", "N"}, "open", "115200", "None", "8", nullptr},
      {{"19200", "7", "E"}, "refused", "19200", "None", "8", "7 data bits (the line did not keep it), parity Even"},
      {{"2400", "8", "M"}, "refused", "2400", "None", "8", "parity Mark"},
      {{"300", "5", "S"}, "refused", "300", "None", "8", "5 data bits"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.opens.join(' ').toStdString());
    const int savesBefore = saves;
    PeerProcess& app = application(row.first, row.opens);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return panel(F::Baud) == row.baud && panel(F::Parity) == row.parity &&
                 panel(F::DataBits) == row.bits && panel(F::StopBits) == "1";
        },
        10000))
        << panel(F::Baud) << " " << panel(F::Parity) << " " << panel(F::DataBits) << " "
        << panel(F::StopBits);
    EXPECT_EQ(engine->deviceSettingsText(), std::string(row.baud) + ",N,8,1");
    EXPECT_EQ(device.baud(), unsigned(std::stoul(row.baud)));
    // The device stays open, and says what it did not take.
    EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
    const std::string detail = engine->status(0).detail.toStdString();
    if (row.refused)
      EXPECT_NE(detail.find(row.refused), std::string::npos) << detail;
    else
      EXPECT_EQ(detail.find("Not taken"), std::string::npos) << detail;
    // The setting is saved with the table, once.
    EXPECT_EQ(saves, savesBefore + 1);
    if (std::string(row.first) == "open") {
      app.say("quit");
      EXPECT_EQ(app.line("closed"), "closed");
    }
    EXPECT_TRUE(status(1, "PORT CLOSE"));
    EXPECT_EQ(engine->status(1).colour, Engine::Status::Red);
  }
}

TEST_F(NetworkVirtualPort, ASettingTheDeviceRefusesIsAnsweredWithWhatIsInForceAndTheNextAreAnswered) {
  PeerProcess& app = application("open", {"9600", "8", "N"});
  FdPump pty(device.master());
  struct Row {
    const char* command;
    const char* answer;  // the application's first word
    unsigned speed;      // at the device afterwards
    const char* refused;  // part of the device status's tooltip
  };
  // pyserial keeps a value the port refused and sends it again with the
  // next change, so each refusal is followed by a setting the port takes.
  const Row rows[] = {
      {"stopbits 1.5", "refused", 9600, "1.5 stop bits (the system has none)"},
      {"stopbits 1", "done", 9600, nullptr},
      {"baud 4294967295", "refused", 9600, "4294967295 baud (no line runs at it)"},
      {"baud 2147483648", "refused", 9600, "2147483648 baud (no line runs at it)"},
      {"baud 57600", "done", 57600, nullptr},
      {"stopbits 2", "done", 57600, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    app.say(row.command);
    const std::string answer = app.line("");
    EXPECT_EQ(answer.substr(0, std::string(row.answer).size()), row.answer) << app.transcript();
    EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
    EXPECT_EQ(device.baud(), row.speed);
    const std::string detail = engine->status(0).detail.toStdString();
    if (row.refused)
      EXPECT_NE(detail.find(row.refused), std::string::npos) << detail;
    else
      EXPECT_EQ(detail.find("Not taken"), std::string::npos) << detail;
    // Whatever was refused, the bytes cross both ways.
    app.say("send " + hexOf("AT\r"));
    EXPECT_EQ(app.line("sent"), "sent");
    EXPECT_TRUE(QTest::qWaitFor([&] { return pty.received.size() >= 3; }, 10000));
    EXPECT_EQ(pty.received, "AT\r");
    pty.received.clear();
    pty.send("OK");
    app.say("recv 2");
    EXPECT_EQ(app.line("recv"), "recv " + hexOf("OK"));
  }
  EXPECT_TRUE(device.twoStopBits());
  EXPECT_EQ(panel(F::StopBits), "2");
}

TEST_F(NetworkVirtualPort, ALaterChangeReportsWhatChangedOnly) {
  PeerProcess& app = application("open", {"19200", "8", "N"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel(F::Baud) == "19200"; }, 10000));
  // The user puts the panel elsewhere; a change of speed alone must not
  // bring the application's data bits or parity back over it.
  engine->setPanelText(F::DataBits, "7");
  engine->setPanelText(F::Parity, "O");
  app.say("baud 57600");
  ASSERT_EQ(app.line("done"), "done");
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel(F::Baud) == "57600"; }, 10000));
  EXPECT_EQ(panel(F::DataBits), "7");
  EXPECT_EQ(panel(F::Parity), "O");
}

TEST_F(NetworkVirtualPort, TheApplicationSeesThePanelsSwitchesAndEachChange) {
  engine->setDsr(true);
  PeerProcess& app = application("open", {"9600", "8", "N"});
  app.say("until-lines 1 0");
  EXPECT_EQ(app.line("lines"), "lines 1 0");
  struct Row {
    bool dsr, cts;
    const char* seen;
  };
  for (const Row& row :
       {Row{true, true, "lines 1 1"}, Row{false, true, "lines 0 1"}, Row{false, false, "lines 0 0"}}) {
    engine->setDsr(row.dsr);
    engine->setCts(row.cts);
    app.say(std::string("until-lines ") + (row.dsr ? "1 " : "0 ") + (row.cts ? "1" : "0"));
    EXPECT_EQ(app.line("lines"), row.seen);
  }
}

TEST_F(NetworkVirtualPort, AMebibyteEachWayAtOnceArrivesByteExact) {
  PeerProcess& app = application("open", {"115200", "8", "N"});
  ASSERT_TRUE(status(0, "PORT OPEN"));
  FdPump pty(device.master());
  const std::string toApp =
      msmtest::everyByteValue() + std::string(300, '\xff') + msmtest::testPattern(kMebibyte - 556, 31);
  const std::string fromApp = msmtest::testPattern(kMebibyte - 256, 32) + msmtest::everyByteValue();
  ASSERT_TRUE(writeFile(folder.file("from-app.bin"), fromApp));
  pty.send(toApp);
  app.say("exchange " + folder.file("from-app.bin") + " " + folder.file("to-app.bin") + " " +
          std::to_string(toApp.size()));
  EXPECT_EQ(app.line("exchanged", 240000), "exchanged " + std::to_string(toApp.size())) << app.transcript();
  EXPECT_TRUE(QTest::qWaitFor([&] { return pty.received.size() >= fromApp.size(); }, 60000));
  EXPECT_TRUE(pty.received == fromApp)
      << "what reached the device differs (" << pty.received.size() << " bytes)";
  EXPECT_TRUE(readFile(folder.file("to-app.bin")) == toApp) << "what reached the application differs";
  // Recorded as it passed, nothing more.
  EXPECT_TRUE(QTest::qWaitFor([&] { return toDevice.size() >= fromApp.size(); }, 10000));
  EXPECT_TRUE(toDevice == fromApp);
  EXPECT_TRUE(toApplication == toApp);
}

// The device's own termios, read through its master.
tcflag_t deviceFlags(int master, tcflag_t termios::*field, tcflag_t mask) {
  termios t{};
  return tcgetattr(master, &t) == 0 ? t.*field & mask : ~tcflag_t(0);
}

TEST_F(NetworkVirtualPort, TheApplicationsFlowControlReachesTheSerialDevice) {
  PeerProcess& app = application("open", {"9600", "8", "N"});
  struct Row {
    const char* command;
    tcflag_t hardware;  // CRTSCTS in the control flags
    tcflag_t software;  // IXON | IXOFF in the input flags
  };
  const Row rows[] = {
      {"rtscts 1", CRTSCTS, 0},
      {"rtscts 0", 0, 0},
      {"xonxoff 1", 0, IXON | IXOFF},
      {"xonxoff 0", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    app.say(row.command);
    ASSERT_EQ(app.line("done"), "done");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return deviceFlags(device.master(), &termios::c_cflag, CRTSCTS) == row.hardware &&
                 deviceFlags(device.master(), &termios::c_iflag, IXON | IXOFF) == row.software;
        },
        10000));
  }
  // Kept for the next opening of the device, as a serial line's wish.
  app.say("rtscts 1");
  ASSERT_EQ(app.line("done"), "done");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return deviceFlags(device.master(), &termios::c_cflag, CRTSCTS) != 0; }, 10000));
  engine->applyPanel();
  ASSERT_EQ(engine->status(0).caption, "PORT OPEN");
  EXPECT_EQ(deviceFlags(device.master(), &termios::c_cflag, CRTSCTS), tcflag_t(CRTSCTS));
}

// One application holds the port, whichever way it came; who came second is
// refused, or, opening the pty while the network holds the port, ignored
// until the network client leaves.
TEST_F(NetworkVirtualPort, AnApplicationOverTheNetworkIsRefusedWhileThePtyHoldsThePort) {
  PtyApp first(folder.file("COM10"));
  ASSERT_TRUE(first.isOpen());
  ASSERT_TRUE(status(1, "PORT OPEN"));
  application("refused");
  // Refused at once, by a reset, not by a silent port a client gives up on.
  // What pyserial makes of a reset depends on whether it came before its
  // first write: a connection of our own shows the reset itself.
  const int fd = connectLoopback(appPort, 10000);
  ASSERT_GE(fd, 0);
  pollfd ended{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "the connection was left open";
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET) << std::strerror(errno);
  ::close(fd);
  // The first one is undisturbed.
  ASSERT_TRUE(first.write("ping"));
  EXPECT_EQ(device.read(4), "ping");
  ASSERT_TRUE(device.write("pong"));
  EXPECT_EQ(first.read(4), "pong");
  EXPECT_EQ(engine->status(1).caption, "PORT OPEN");
}

TEST_F(NetworkVirtualPort, ASecondApplicationOverTheNetworkIsRefused) {
  PeerProcess& first = application("open", {"9600", "8", "N"});
  ASSERT_TRUE(status(1, "PORT OPEN"));
  application("refused", {"9600", "8", "N"});
  first.say("send " + hexOf("still mine"));
  EXPECT_EQ(first.line("sent"), "sent");
  EXPECT_EQ(device.read(10), "still mine");
  // Once the first has gone, the port is free again.
  first.say("quit");
  EXPECT_TRUE(status(1, "PORT CLOSE"));
  PeerProcess& next = application("open", {"9600", "8", "N"});
  ASSERT_TRUE(device.write("hello"));
  next.say("recv 5");
  EXPECT_EQ(next.line("recv"), "recv " + hexOf("hello"));
}

// Who holds the port is told in the virtual port's tooltip, and a network
// client that left has let go, whether the device is there or not: the
// next one is taken.
TEST_F(NetworkVirtualPort, TheHolderIsNamedAndAClientThatLeftHasLetGo) {
  for (const bool deviceThere : {true, false}) {
    SCOPED_TRACE(deviceThere ? "device there" : "device missing");
    if (!deviceThere) {
      ::unlink(folder.file("COM1").c_str());
      ASSERT_EQ(::symlink("/dev/pts/no-such-pty", folder.file("COM1").c_str()), 0);
      engine->applyPanel();
      ASSERT_EQ(engine->status(0).caption, "ERROR");
    }
    for (int client = 0; client < 3; ++client) {
      const int fd = connectLoopback(appPort, 10000);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(status(1, "PORT OPEN")) << client;
      const QString tip = engine->status(1).detail;
      EXPECT_NE(tip.indexOf("Held by a network client at 127.0.0.1:"), -1) << tip.toStdString();
      // Something sent that nothing may read while the device is missing.
      EXPECT_EQ(::send(fd, "ATZ\r", 4, MSG_NOSIGNAL), 4);
      ::close(fd);
      ASSERT_TRUE(status(1, "PORT CLOSE")) << client;
      EXPECT_EQ(engine->status(1).detail.indexOf("Held by"), -1) << engine->status(1).detail.toStdString();
    }
  }
  PtyApp app(folder.file("COM10"));
  ASSERT_TRUE(status(1, "PORT OPEN"));
  EXPECT_NE(engine->status(1).detail.indexOf("Held by an application on the pty"), -1)
      << engine->status(1).detail.toStdString();
}

TEST_F(NetworkVirtualPort, APtyOpenerIsIgnoredWhileTheNetworkHoldsThePortAndTakesItOverAfter) {
  PeerProcess& holder = application("open", {"9600", "8", "N"});
  ASSERT_TRUE(status(1, "PORT OPEN"));
  PtyApp intruder(folder.file("COM10"));
  ASSERT_TRUE(intruder.isOpen());
  ASSERT_TRUE(intruder.write("intruder"));
  holder.say("send " + hexOf("holder"));
  EXPECT_EQ(holder.line("sent"), "sent");
  // Only the holder's bytes reach the device, and only the holder hears it.
  EXPECT_EQ(device.read(6), "holder");
  ASSERT_TRUE(device.write("answer"));
  holder.say("recv 6");
  EXPECT_EQ(holder.line("recv"), "recv " + hexOf("answer"));
  EXPECT_EQ(intruder.read(1, 300), "");
  EXPECT_EQ(device.read(1, 300), "");
  EXPECT_TRUE(QTest::qWaitFor([&] { return toDevice == "holder"; }, 10000)) << toDevice;
  // The holder leaves: the pty opener still there holds the port now.
  holder.say("quit");
  EXPECT_EQ(holder.line("closed"), "closed");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return engine->status(1).caption == "PORT OPEN" && toDevice == "holder"; }, 10000));
  ASSERT_TRUE(intruder.write("mine now"));
  EXPECT_EQ(device.read(8), "mine now");
  ASSERT_TRUE(device.write("yes"));
  EXPECT_EQ(intruder.read(3), "yes");
  // And a network client is refused now.
  application("refused");
}

TEST_F(NetworkVirtualPort, TheStatusTooltipTellsWhereTheNetworkPortListens) {
  const QString detail = engine->status(1).detail;
  EXPECT_TRUE(detail.contains(folder.file("COM10").c_str())) << detail.toStdString();
  EXPECT_TRUE(detail.contains(QString("rfc2217://127.0.0.1:%1").arg(appPort))) << detail.toStdString();
}

TEST_F(NetworkVirtualPort, ItListensWhereItIsToldOrSaysWhyNot) {
  const std::string port = std::to_string(appPort);
  struct Row {
    std::string listen;
    std::string where;  // in the tooltip
    bool listens;
  };
  const Row rows[] = {
      {":" + port, "rfc2217://127.0.0.1:" + port, true},
      {"127.0.0.1:" + port, "rfc2217://127.0.0.1:" + port, true},
      {"localhost:" + port, "127.0.0.1:" + port, true},
      {"[::1", "Not on the network: --listen \"[::1\": '[' without ']'", false},
      {"127.0.0.1:0", "Not on the network: --listen \"127.0.0.1:0\": '0' is not a port number", false},
      {"192.0.2.1:" + port, "Not on the network: Cannot listen on 192.0.2.1:" + port, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.listen);
    engine.reset();
    listen = row.listen;
    start();
    const std::string detail = engine->status(1).detail.toStdString();
    EXPECT_NE(detail.find(row.where), std::string::npos) << detail;
    // The pty is there either way.
    EXPECT_NE(detail.find(folder.file("COM10") + " -> /dev/pts/"), std::string::npos) << detail;
    if (!row.listens) continue;
    PeerProcess& app = application("open", {"9600", "8", "N"});
    EXPECT_TRUE(status(1, "PORT OPEN"));
    app.say("quit");
    EXPECT_TRUE(status(1, "PORT CLOSE"));
  }
}

TEST_F(NetworkVirtualPort, APortTakenByAnotherProgramLeavesThePtyWorking) {
  engine.reset();
  // Another program listens on the very port.
  LoopbackListener other;
  appPort = other.port();
  startOnce();
  EXPECT_TRUE(engine->virtualPort().isOpen());
  // The tooltip says so, whether the other address family still listens
  // or nothing does.
  const std::string detail = engine->status(1).detail.toStdString();
  EXPECT_NE(detail.find("127.0.0.1:" + std::to_string(appPort) + ": Address already in use"),
            std::string::npos)
      << detail;
  PtyApp app(folder.file("COM10"));
  ASSERT_TRUE(status(1, "PORT OPEN"));
  ASSERT_TRUE(app.write("ATZ\r"));
  EXPECT_EQ(device.read(4), "ATZ\r");
}

// A client of our own that speaks the protocol but reads only when told.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : fd_(connectLoopback(port, 10000)) {}
  ~RawClient() {
    if (!adopted_ && fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // From now on it reads (and answers) everything as it comes.
  NetEnd& startReading() {
    adopted_ = true;
    end_ = std::make_unique<NetEnd>(fd_, msm::net::ComPortSession::Role::Client);
    return *end_;
  }

 private:
  int fd_;
  bool adopted_ = false;
  std::unique_ptr<NetEnd> end_;
};

TEST_F(NetworkVirtualPort, AnApplicationThatDoesNotReadHoldsTheDeviceBackWithinBoundedMemory) {
  RawClient client(appPort);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(status(1, "PORT OPEN"));
  // The device sends far more than anything may hold for the application,
  // as fast as the bridge takes it.
  const std::string flood = msmtest::testPattern(32 * kMebibyte, 41) + std::string(1000, '\xff');
  std::atomic<size_t> sent{0};
  std::thread writer([&] {
    for (size_t at = 0; at < flood.size();) {
      pollfd p{device.master(), POLLOUT, 0};
      if (::poll(&p, 1, 60000) <= 0) return;
      const ssize_t n =
          ::write(device.master(), flood.data() + at, std::min<size_t>(65536, flood.size() - at));
      if (n > 0) sent = at += size_t(n);
    }
  });
  // The engine holds back at 8 MiB waiting for the application...
  ASSERT_TRUE(QTest::qWaitFor([&] { return pendingForApplication() >= 8 * kMebibyte; }, 60000))
      << pendingForApplication() << " bytes wait, " << sent << " sent";
  // ...and reads the device no more: what waits stays within one pass of
  // reads above that, and the device is held back.
  const size_t heldBack = sent;
  size_t mostPending = 0;
  (void)QTest::qWaitFor(
      [&] {
        mostPending = std::max(mostPending, pendingForApplication());
        return false;
      },
      500);
  EXPECT_LE(mostPending, size_t(9 * kMebibyte) + 256 * 1024);
  EXPECT_LT(sent, flood.size()) << "the device was never held back";
  EXPECT_LT(sent - heldBack, kMebibyte);
  // Then the application reads, and everything arrives in order.
  NetEnd& reader = client.startReading();
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return reader.received.size() >= flood.size() || reader.closed; }, 180000))
      << reader.received.size();
  writer.join();
  EXPECT_TRUE(reader.received == flood)
      << "the flood arrived changed (" << reader.received.size() << " bytes)";
}

// Asks the port for its speed and waits for the answer: the port has taken
// in everything the application sent before the question.
bool portHasTakenInWhatWasSent(NetEnd& app) {
  using Kind = msm::net::ComPortEvent::Kind;
  app.events.clear();
  const std::string askSpeed = comPort({1, 0, 0, 0, 0});
  app.session.output().append(askSpeed.data(), askSpeed.size());
  app.flush();
  (void)QTest::qWaitFor([&] { return app.saw(Kind::BaudRate) || app.closed; }, 10000);
  return app.saw(Kind::BaudRate);
}

TEST_F(NetworkVirtualPort, ASuspendedApplicationGetsNothingUntilItResumesAndMayPurgeWhatWaits) {
  RawClient client(appPort);
  ASSERT_TRUE(client.connected());
  NetEnd& app = client.startReading();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.session.comPortActive(); }, 10000));
  const std::string suspendFlow = comPort({8}), resumeFlow = comPort({9});
  app.session.output().append(suspendFlow.data(), suspendFlow.size());
  app.flush();
  // A suspend is never answered: the port has taken it in once it answers
  // what the application asked after it. The device writes only then.
  ASSERT_TRUE(portHasTakenInWhatWasSent(app));
  ASSERT_TRUE(device.write("held"));
  // The bytes wait in the port, counted as waiting for the application.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pendingForApplication() == 4; }, 10000))
      << pendingForApplication() << " bytes wait; the application got \"" << app.received << "\"";
  EXPECT_EQ(app.received, "");
  // Purging the application's receive side discards them.
  app.session.purge(msm::net::PurgeWhat::ReceiveBuffer);
  app.flush();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pendingForApplication() == 0; }, 10000))
      << pendingForApplication();
  ASSERT_TRUE(device.write("kept"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pendingForApplication() == 4; }, 10000));
  app.session.output().append(resumeFlow.data(), resumeFlow.size());
  app.flush();
  EXPECT_TRUE(QTest::qWaitFor([&] { return app.received == "kept"; }, 10000)) << app.received;
}

}  // namespace
