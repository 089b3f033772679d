// The device port over real pseudo-terminals: the far end is a PtyDevice whose
// slave is linked as COM<n> in a scratch folder. What the port reads goes to
// a sink of the test's own, as it goes to the engine in the program.
#include "core/serial_device_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>

#include "core/io_loop.h"
#include "open_counter.h"
#include "support/pty_fixture.h"

using msm::IoLoop;
using msm::SerialDevicePort;
using msmtest::everyByteValue;
using msmtest::PtyDevice;
using msmtest::ScratchFolder;
using msmtest::testPattern;

namespace {

msm::LineSettings line(const char* text) {
  std::string error;
  const auto line = msm::parseSettingsText(text, &error);
  EXPECT_TRUE(line) << text << ": " << error;
  return line.value_or(msm::LineSettings());
}

// Collects what the port offers, on the I/O thread; or, while it refuses,
// leaves the bytes waiting in the port as a paused side does.
class CollectingSink : public msm::PortSink {
 public:
  bool offered(const char* data, size_t size) override {
    ++offers_;
    if (!taking_) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    got_.append(data, size);
    return true;
  }
  bool mayRead() const override { return true; }

  void setTaking(bool on) { taking_ = on; }
  std::string got() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    got_.clear();
  }
  int offers() const { return offers_; }
  bool waitFor(size_t size, int timeoutMs = 5000) const {
    return QTest::qWaitFor([&] { return got().size() >= size; }, timeoutMs);
  }

 private:
  mutable std::mutex mutex_;
  std::string got_;
  std::atomic<bool> taking_{true};
  std::atomic<int> offers_{0};
};

class SerialDevicePortTest : public ::testing::Test {
 protected:
  SerialDevicePortTest() {
    comm.setWorkingFolder(folder.path());
    comm.setSink(&sink);
  }

  // The calls that belong to the I/O thread.
  void write(const std::string& data) {
    IoLoop::instance().call([&] { comm.write(data.data(), data.size()); });
  }
  size_t pendingWrite() {
    size_t n = 0;
    IoLoop::instance().call([&] { n = comm.pendingWrite(); });
    return n;
  }
  size_t waiting() {
    size_t n = 0;
    IoLoop::instance().call([&] { n = comm.waiting(); });
    return n;
  }
  std::string takeWaiting() {
    std::string taken;
    IoLoop::instance().call([&] { taken = comm.takeWaiting(); });
    return taken;
  }
  bool waitingReaches(size_t n, int timeoutMs = 2000) {
    return QTest::qWaitFor([&] { return waiting() == n; }, timeoutMs);
  }
  std::string error() const { return comm.errorString().toStdString(); }

  ScratchFolder folder;
  CollectingSink sink;  // outlives the port, which offers to it
  SerialDevicePort comm;
};

TEST_F(SerialDevicePortTest, PortNumberNamesTheFolderEntryElseTheSystemPort) {
  EXPECT_EQ(comm.pathFor(1), "/dev/ttyS0");
  EXPECT_EQ(comm.pathFor(12), "/dev/ttyS11");
  PtyDevice dev(folder.path(), 12);
  EXPECT_EQ(comm.pathFor(12), folder.file("COM12"));
  EXPECT_EQ(comm.pathFor(2), "/dev/ttyS1");

  ASSERT_TRUE(comm.open(12, line("9600,N,8,1"))) << error();
  EXPECT_EQ(comm.where().toStdString(), folder.file("COM12"));
  EXPECT_TRUE(comm.errorString().isEmpty());
}

TEST_F(SerialDevicePortTest, PortNumberZeroOrBelowFails) {
  for (int n : {0, -1, -32768}) {
    EXPECT_FALSE(comm.open(n, line("9600,N,8,1"))) << n;
    EXPECT_FALSE(comm.isOpen());
    EXPECT_FALSE(comm.errorString().isEmpty());
    EXPECT_TRUE(comm.where().isEmpty());
  }
  // Even with a COM0 entry there.
  PtyDevice dev(folder.path(), 0);
  EXPECT_FALSE(comm.open(0, line("9600,N,8,1")));
}

struct LineCase {
  msm::LineSettings asked;
  const char* inForce;  // as the device's termios shows it afterwards
  bool twoStops;
  const char* refused;  // what lineProblem() tells, in part; none: all taken
};

class SerialDevicePortLineTest : public SerialDevicePortTest, public ::testing::WithParamInterface<LineCase> {};

// Whatever the line, the port opens with what the system takes of it, says
// what it did not take, and leaves the device's own line in that state: a
// pty keeps the speed and the stop bits, and drops parity and data bits.
TEST_P(SerialDevicePortLineTest, IsTakenAsFarAsTheLineGoes) {
  const LineCase& c = GetParam();
  PtyDevice dev(folder.path(), 3);
  ASSERT_TRUE(comm.open(3, c.asked)) << error();
  EXPECT_TRUE(comm.isOpen());
  EXPECT_EQ(comm.where().toStdString(), dev.linkPath());
  EXPECT_EQ(msm::settingsText(comm.lineInForce()), c.inForce);
  EXPECT_EQ(dev.baud(), comm.lineInForce().baud);
  EXPECT_EQ(dev.twoStopBits(), c.twoStops);
  const std::string problem = comm.lineProblem().toStdString();
  if (c.refused) {
    EXPECT_NE(problem.find(c.refused), std::string::npos) << problem;
    EXPECT_NE(problem.find(std::string("in force: ") + c.inForce), std::string::npos) << problem;
  } else {
    EXPECT_EQ(problem, "");
  }
  // Given again in place, the same comes of it.
  EXPECT_EQ(comm.setLine(c.asked), c.refused == nullptr);
  EXPECT_EQ(msm::settingsText(comm.lineInForce()), c.inForce);
  // The line carries bytes whatever it refused.
  write("ping");
  EXPECT_EQ(dev.read(4), "ping");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialDevicePortLineTest,
    ::testing::Values(
        LineCase{{9600, 8, msm::Parity::None, msm::StopBits::One}, "9600,N,8,1", false, nullptr},
        LineCase{{12345, 8, msm::Parity::None, msm::StopBits::Two}, "12345,N,8,2", true, nullptr},
        LineCase{{250000, 8, msm::Parity::None, msm::StopBits::One}, "250000,N,8,1", false, nullptr},
        LineCase{{4000000, 8, msm::Parity::None, msm::StopBits::One, msm::FlowControl::Hardware}, "4000000,N,8,1",
                 false, nullptr},
        LineCase{{19200, 7, msm::Parity::Even, msm::StopBits::Two}, "19200,N,8,2", true,
                 "Not taken: 7 data bits (the line did not keep it), parity Even (the line did not keep it)"},
        LineCase{{300, 6, msm::Parity::Mark, msm::StopBits::One}, "300,N,8,1", false, "parity Mark"},
        LineCase{{1200, 8, msm::Parity::Space, msm::StopBits::One}, "1200,N,8,1", false, "parity Space"},
        LineCase{{9600, 4, msm::Parity::None, msm::StopBits::One}, "9600,N,8,1", false,
                 "Not taken: 4 data bits (the system has none)"},
        LineCase{{9600, 8, msm::Parity::None, msm::StopBits::OneAndHalf}, "9600,N,8,1", false,
                 "Not taken: 1.5 stop bits (the system has none)"},
        // A new pty's own speed stays.
        LineCase{{2147483648u, 8, msm::Parity::None, msm::StopBits::One}, "38400,N,8,1", false,
                 "Not taken: 2147483648 baud (no line runs at it)"}));

TEST_F(SerialDevicePortTest, ANewLineGoesToTheOpenLineWhichTheDeviceNeverSeesClosed) {
  PtyDevice dev(folder.path(), 1);
  ASSERT_TRUE(comm.open(1, line("9600,N,8,1")));
  porttest::OpenCounter opens(dev.slavePath());
  ASSERT_TRUE(opens.watching());
  std::string sent;
  for (int i = 0; i < 40; ++i) {
    const unsigned speed = i % 2 ? 19200 : 115200 + unsigned(i);
    EXPECT_TRUE(comm.setLine({speed, 8, msm::Parity::None, i % 3 ? msm::StopBits::One : msm::StopBits::Two}));
    EXPECT_EQ(dev.baud(), speed);
    EXPECT_EQ(dev.twoStopBits(), i % 3 == 0);
    // What the device sends meanwhile is all read, in order.
    const std::string piece = "<" + std::to_string(i) + ">";
    ASSERT_TRUE(dev.write(piece));
    sent += piece;
  }
  ASSERT_TRUE(sink.waitFor(sent.size()));
  EXPECT_EQ(sink.got(), sent);
  EXPECT_EQ(opens.opens(), 0);
  EXPECT_EQ(opens.closes(), 0);
  // A refused line changes nothing either.
  EXPECT_FALSE(comm.setLine(line("19200,N,8,1.5")));
  EXPECT_EQ(dev.baud(), 19200u);
  EXPECT_TRUE(comm.isOpen());
  EXPECT_EQ(opens.opens(), 0);
  // Only closing closes.
  comm.close();
  EXPECT_EQ(opens.closes(), 1);
}

TEST_F(SerialDevicePortTest, TheLineIsHeldAloneAndLetGoAtTheClose) {
  PtyDevice dev(folder.path(), 1);
  ASSERT_TRUE(comm.open(1, line("9600,N,8,1")));
  int other = ::open(dev.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (::geteuid() != 0) {
    // Only root opens an exclusive line.
    EXPECT_LT(other, 0);
    EXPECT_EQ(errno, EBUSY);
    comm.close();
    other = ::open(dev.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(other, 0);
    if (other >= 0) ::close(other);
    return;
  }
  ASSERT_GE(other, 0);
  int exclusive = 0;
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  // Programs that lock serial lines find it locked.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  comm.close();
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  // Locked by another program, the line is refused and left to it.
  EXPECT_FALSE(comm.open(1, line("9600,N,8,1")));
  EXPECT_EQ(error(), dev.linkPath() + ": in use by another program");
  ::close(other);
  EXPECT_TRUE(comm.open(1, line("9600,N,8,1"))) << error();
}

TEST_F(SerialDevicePortTest, APtyShowsNoModemLines) {
  PtyDevice dev(folder.path(), 1);
  EXPECT_FALSE(comm.modemLines().known);
  ASSERT_TRUE(comm.open(1, line("9600,N,8,1")));
  comm.readModemLines();
  EXPECT_FALSE(comm.modemLines().known);
}

TEST_F(SerialDevicePortTest, TheOpenPortIsKnownAgainUntilItsEntryLeadsElsewhere) {
  auto dev = std::make_unique<PtyDevice>(folder.path(), 2);
  ASSERT_TRUE(comm.open(2, line("9600,N,8,1")));
  EXPECT_TRUE(comm.isOpenAs(2));
  EXPECT_FALSE(comm.isOpenAs(3));
  // The entry swapped to another device: not the port open any more.
  PtyDevice other(folder.path(), 5);
  const std::string temp = folder.file("COM2.tmp");
  ASSERT_EQ(::symlink(other.slavePath().c_str(), temp.c_str()), 0);
  ASSERT_EQ(::rename(temp.c_str(), folder.file("COM2").c_str()), 0);
  EXPECT_FALSE(comm.isOpenAs(2));
}

TEST_F(SerialDevicePortTest, ANumberOpenedThroughItsEntryNeverMeansTheSystemsPortAfterwards) {
  auto dev = std::make_unique<PtyDevice>(folder.path(), 1);
  EXPECT_EQ(comm.pathFor(1), folder.file("COM1"));
  ASSERT_TRUE(comm.open(1, line("9600,N,8,1")));
  dev.reset();  // the entry goes with the device
  ASSERT_TRUE(QTest::qWaitFor([&] { return !comm.isOpen(); }, 2000));
  EXPECT_EQ(comm.pathFor(1), folder.file("COM1"));
  EXPECT_FALSE(comm.open(1, line("9600,N,8,1")));
  EXPECT_EQ(error(), folder.file("COM1") + ": No such file or directory");
  // Another folder starts afresh.
  ScratchFolder elsewhere;
  comm.setWorkingFolder(elsewhere.path());
  EXPECT_EQ(comm.pathFor(1), "/dev/ttyS0");
}

TEST_F(SerialDevicePortTest, MissingPortGivesTheSystemsReason) {
  // A link whose target is gone still names the port: the user is told about
  // that target instead of silently getting /dev/ttyS6.
  const std::string link = folder.file("COM7");
  ASSERT_EQ(::symlink("/dev/pts/no-such-pty", link.c_str()), 0);
  EXPECT_EQ(comm.pathFor(7), link);
  EXPECT_FALSE(comm.open(7, line("9600,N,8,1")));
  EXPECT_EQ(error(), link + ": No such file or directory");
  EXPECT_FALSE(comm.isOpen());

  // The system's own ports, where the number is far beyond what exists.
  struct stat st;
  if (::stat("/dev/ttyS199", &st) != 0) {
    EXPECT_FALSE(comm.open(200, line("9600,N,8,1")));
    EXPECT_EQ(error(), "/dev/ttyS199: No such file or directory");
  }
}

TEST_F(SerialDevicePortTest, UnreadablePortGivesPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens anything";
  const std::string entry = folder.file("COM5");
  { std::ofstream(entry) << ""; }
  ASSERT_EQ(::chmod(entry.c_str(), 0), 0);
  EXPECT_FALSE(comm.open(5, line("9600,N,8,1")));
  EXPECT_EQ(error(), entry + ": Permission denied");
}

TEST_F(SerialDevicePortTest, BytesFromTheDeviceArriveUntranslated) {
  PtyDevice dev(folder.path(), 2);
  ASSERT_TRUE(comm.open(2, line("9600,N,8,1")));
  // Control codes a cooked line would eat or change: NUL, XON/XOFF, CR, LF,
  // the interrupt and end-of-file keys, DEL and the high half.
  const std::string data = everyByteValue() + "\r\n\r\x11\x13\x03\x04\x7f\xff";
  ASSERT_TRUE(dev.write(data));
  ASSERT_TRUE(sink.waitFor(data.size()));
  // A last byte after them: nothing may have come in between.
  ASSERT_TRUE(dev.write("."));
  ASSERT_TRUE(sink.waitFor(data.size() + 1));
  EXPECT_EQ(sink.got(), data + ".");
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(SerialDevicePortTest, BytesTheSinkLeavesWaitAndAreTakenAllAtOnce) {
  PtyDevice dev(folder.path(), 2);
  ASSERT_TRUE(comm.open(2, line("9600,N,8,1")));
  sink.setTaking(false);
  ASSERT_TRUE(dev.write("first "));
  ASSERT_TRUE(waitingReaches(6));
  ASSERT_TRUE(dev.write("second"));
  ASSERT_TRUE(waitingReaches(12));
  EXPECT_EQ(takeWaiting(), "first second");
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(takeWaiting(), "");
  EXPECT_EQ(sink.got(), "");
  // Taken, the sink is offered what comes next.
  sink.setTaking(true);
  ASSERT_TRUE(dev.write("third"));
  ASSERT_TRUE(sink.waitFor(5));
  EXPECT_EQ(sink.got(), "third");
}

TEST_F(SerialDevicePortTest, WhatIsWrittenReachesTheDeviceUntranslated) {
  PtyDevice dev(folder.path(), 2);
  ASSERT_TRUE(comm.open(2, line("9600,N,8,1")));
  const std::string data = everyByteValue() + "\n\r\n" + std::string(3, '\0');
  write(data);
  write(std::string());
  EXPECT_EQ(dev.read(data.size() + 1, 500), data);
}

TEST_F(SerialDevicePortTest, OneMebibyteEachWayArrivesWhole) {
  PtyDevice dev(folder.path(), 4);
  ASSERT_TRUE(comm.open(4, line("115200,N,8,1")));
  const std::string toDevice = testPattern(1 << 20);
  const std::string fromDevice = testPattern((1 << 20) + 7).substr(7);

  // The caller hands over the whole MiB at once and does not wait for it:
  // what the line does not take yet stays queued.
  write(toDevice);
  EXPECT_GT(pendingWrite(), 0u);
  EXPECT_EQ(dev.read(toDevice.size(), 20000), toDevice);
  EXPECT_TRUE(QTest::qWaitFor([&] { return pendingWrite() == 0; }, 2000));

  // Left untaken, everything stays waiting; the count passes 16 bits.
  sink.setTaking(false);
  ASSERT_TRUE(dev.write(fromDevice));
  ASSERT_TRUE(QTest::qWaitFor([&] { return waiting() >= fromDevice.size(); }, 20000));
  EXPECT_EQ(waiting(), fromDevice.size());
  EXPECT_EQ(takeWaiting(), fromDevice);
}

TEST_F(SerialDevicePortTest, BothDirectionsAtOnce) {
  PtyDevice dev(folder.path(), 4);
  ASSERT_TRUE(comm.open(4, line("9600,N,8,1")));
  const std::string up = testPattern(300000);
  const std::string down = testPattern(300001).substr(1);
  write(up);
  // The device writes while the port drains its own queue towards it.
  std::string seen;
  ASSERT_TRUE(dev.write(down.substr(0, 150000)));
  seen += dev.read(1, 1000);
  ASSERT_TRUE(dev.write(down.substr(150000)));
  seen += dev.read(up.size() - seen.size(), 20000);
  ASSERT_TRUE(sink.waitFor(down.size(), 20000));
  EXPECT_EQ(seen, up);
  EXPECT_EQ(sink.got(), down);
}

TEST_F(SerialDevicePortTest, CloseAndReopen) {
  PtyDevice dev(folder.path(), 6);
  ASSERT_TRUE(comm.open(6, line("9600,N,8,1")));
  comm.close();
  EXPECT_FALSE(comm.isOpen());
  EXPECT_TRUE(comm.where().isEmpty());
  write("lost");
  EXPECT_EQ(pendingWrite(), 0u);
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(takeWaiting(), "");
  comm.close();  // closing a closed port is harmless
  EXPECT_FALSE(comm.isOpen());

  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(comm.open(6, line(round % 2 ? "19200,N,8,2" : "57600,E,7,1"))) << error();
    EXPECT_EQ(dev.baud(), round % 2 ? 19200u : 57600u);
    EXPECT_EQ(dev.twoStopBits(), round % 2 == 1);
    write("ping");
    EXPECT_EQ(dev.read(4), "ping");
    sink.clear();
    ASSERT_TRUE(dev.write("pong"));
    ASSERT_TRUE(sink.waitFor(4));
    EXPECT_EQ(sink.got(), "pong");
  }

  // An opening of an open port reopens it with what was given last.
  EXPECT_TRUE(comm.open(6, line("2400,N,8,1")));
  EXPECT_EQ(dev.baud(), 2400u);
}

TEST_F(SerialDevicePortTest, AFailedOpeningOfAnotherPortLeavesNoneOpen) {
  PtyDevice dev(folder.path(), 6);
  ASSERT_TRUE(comm.open(6, line("9600,N,8,1")));
  EXPECT_FALSE(comm.open(7, line("9600,N,8,1")));
  EXPECT_FALSE(comm.isOpen());
  EXPECT_TRUE(comm.where().isEmpty());
  write("x");
  EXPECT_EQ(pendingWrite(), 0u);
  // The device can now be opened by someone else.
  msmtest::PtyApp other(dev.linkPath());
  EXPECT_TRUE(other.isOpen());
}

TEST_F(SerialDevicePortTest, ControlLinesOnAPtyFailHarmlessly) {
  PtyDevice dev(folder.path(), 8);
  // Asked for while closed: refused, but remembered for the opening, which a
  // pty without lines must not spoil.
  EXPECT_FALSE(comm.setDtr(false));
  EXPECT_FALSE(comm.setRts(true));
  comm.hangUp();
  ASSERT_TRUE(comm.open(8, line("9600,N,8,1"))) << error();

  for (bool on : {true, false}) {
    EXPECT_FALSE(comm.setDtr(on));
    EXPECT_FALSE(comm.setRts(on));
  }
  comm.hangUp();
  EXPECT_TRUE(comm.isOpen());
  EXPECT_TRUE(comm.errorString().isEmpty());
  write("still");
  EXPECT_EQ(dev.read(5), "still");
  ASSERT_TRUE(dev.write("fine"));
  ASSERT_TRUE(sink.waitFor(4));
  EXPECT_EQ(sink.got(), "fine");
}

TEST_F(SerialDevicePortTest, DeviceThatDisappearsClosesThePort) {
  auto dev = std::make_unique<PtyDevice>(folder.path(), 9);
  const std::string path = dev->linkPath();
  ASSERT_TRUE(comm.open(9, line("9600,N,8,1")));
  QSignalSpy lost(&comm, &SerialDevicePort::lost);
  ASSERT_TRUE(dev->write("last words"));
  ASSERT_TRUE(sink.waitFor(10));
  dev.reset();  // the far end goes away

  ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() == 1; }, 2000));
  EXPECT_FALSE(comm.isOpen());
  EXPECT_EQ(error().rfind(path + ": ", 0), 0u) << error();
  EXPECT_TRUE(comm.where().isEmpty());
  write("anyone?");
  EXPECT_EQ(pendingWrite(), 0u);
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(sink.got(), "last words");
  // Quiet afterwards: a dead descriptor must not keep offering (or waking
  // the loop for) nothing. Only a stretch of time can show an absence.
  const int offersBefore = sink.offers();
  QTest::qWait(100);
  EXPECT_EQ(sink.offers(), offersBefore);
  EXPECT_EQ(lost.count(), 1);

  // A new device under the same number opens normally.
  PtyDevice again(folder.path(), 9);
  ASSERT_TRUE(comm.open(9, line("9600,N,8,1"))) << error();
  write("hello");
  EXPECT_EQ(again.read(5), "hello");
}

// The engine forwards on its own thread until it hears of a loss: what it
// hands over before then was taken as passed, and waits for the return.
TEST_F(SerialDevicePortTest, WhatIsHandedOverBeforeTheLossIsHeardOfWaitsForTheReturn) {
  auto dev = std::make_unique<PtyDevice>(folder.path(), 9);
  ASSERT_TRUE(comm.open(9, line("9600,N,8,1")));
  QObject hearing;
  QObject::connect(&comm, &SerialDevicePort::lost, &hearing, [&] { write("LATE"); });
  dev.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !comm.isOpen(); }, 10000));
  // Heard of: nothing more is taken.
  write("anyone?");
  PtyDevice again(folder.path(), 9);
  ASSERT_TRUE(comm.open(9, line("9600,N,8,1"))) << error();
  EXPECT_EQ(again.read(4), "LATE");
  EXPECT_EQ(again.read(1, 300), "");
}

// The demo modem, when it was built next to the tests.
TEST_F(SerialDevicePortTest, FakeModemAnswersThroughThePort) {
  const QString program = QCoreApplication::applicationDirPath() + "/../fake-modem";
  if (!QFile::exists(program)) GTEST_SKIP() << "fake-modem not built";
  QProcess modem;
  modem.start(program, {QString::fromStdString(folder.path()), "3"});
  ASSERT_TRUE(modem.waitForStarted(5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return modem.canReadLine(); }, 5000));
  const std::string told = modem.readLine().toStdString();
  EXPECT_NE(told.find(folder.file("COM3")), std::string::npos) << told;

  auto ask = [&](const std::string& line, const std::string& answerEnd) {
    sink.clear();
    write(line);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const std::string got = sink.got();
          return got.size() >= answerEnd.size() &&
                 got.compare(got.size() - answerEnd.size(), answerEnd.size(), answerEnd) == 0;
        },
        3000))
        << line << " -> " << sink.got();
    return sink.got();
  };

  for (int round = 0; round < 2; ++round) {  // survives the port being reopened
    ASSERT_TRUE(comm.open(3, line("9600,N,8,1"))) << error();
    EXPECT_EQ(ask("ATZ\r", "\r\nOK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(ask("at&f e0\r", "\r\nOK\r\n"), "\r\nOK\r\n");
    std::string id = ask("ATI\r", "\r\nOK\r\n");
    EXPECT_GT(id.size(), std::string("\r\nOK\r\n").size()) << id;
    EXPECT_EQ(ask("HELLO\r", "\r\nERROR\r\n"), "\r\nERROR\r\n");
    // Two commands in one write, the line feed of a CR LF ignored.
    EXPECT_EQ(ask("AT\r\nXYZ\r", "\r\nERROR\r\n"), "\r\nOK\r\n\r\nERROR\r\n");
    comm.close();
  }

  modem.terminate();
  ASSERT_TRUE(modem.waitForFinished(5000));
  EXPECT_EQ(modem.exitStatus(), QProcess::NormalExit);
  struct stat st;
  EXPECT_NE(::lstat(folder.file("COM3").c_str(), &st), 0) << "link left behind";
}

}  // namespace
