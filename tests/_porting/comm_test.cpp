// The device port over real pseudo-terminals: the far end is a PtyDevice whose
// slave is linked as COM<n> in a scratch folder.
#include "core/comm.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "support/pty_fixture.h"

// termios2 for custom rates; <termios.h> must stay out of this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

using msmtest::PtyDevice;
using msmtest::ScratchFolder;
using msmtest::everyByteValue;
using msmtest::testPattern;

namespace {

// What the device side sees of the line: the speed and the stop bits survive
// in a pty's termios; data bits and parity do not.
struct LineSeen {
  unsigned speed = 0;
  bool twoStops = false;
};

LineSeen lineOf(const PtyDevice& dev) {
  struct termios2 t {};
  LineSeen seen;
  if (ioctl(dev.master(), TCGETS2, &t) == 0) {
    seen.speed = t.c_ospeed;
    seen.twoStops = (t.c_cflag & CSTOPB) != 0;
  }
  return seen;
}



// Collects what the device port receives, driven by its readyRead signal the
// way the device poll is.
struct Collector {
  explicit Collector(COMM& comm) : comm(comm) {
    QObject::connect(&comm, &COMM::readyRead, [this] {
      ++notices;
      qint64 count = this->comm.InBufferCount();
      if (count > 0) {
        std::string chunk = this->comm.Input();
        if (qint64(chunk.size()) != count) countMismatch = true;
        got += chunk;
      }
    });
  }
  bool waitFor(size_t size, int timeoutMs = 5000) {
    return QTest::qWaitFor([&] { return got.size() >= size; }, timeoutMs);
  }
  COMM& comm;
  std::string got;
  int notices = 0;
  bool countMismatch = false;
};

class CommTest : public ::testing::Test {
protected:
  CommTest() { comm.setWorkingFolder(folder.path()); }

  // The callers' opening order.
  bool open(int n, const std::string& settings = "9600,N,8,1") {
    comm.setPortOpen(false);
    if (!comm.setCommPort(n)) return comm.setPortOpen(true);
    comm.setSettings(settings);
    comm.setInputLen(0);
    return comm.setPortOpen(true);
  }

  ScratchFolder folder;
  COMM comm;
};

TEST_F(CommTest, PortNumberNamesTheFolderEntryElseTheSystemPort) {
  EXPECT_EQ(comm.pathFor(1), "/dev/ttyS0");
  EXPECT_EQ(comm.pathFor(12), "/dev/ttyS11");
  PtyDevice dev(folder.path(), 12);
  EXPECT_EQ(comm.pathFor(12), folder.file("COM12"));
  EXPECT_EQ(comm.pathFor(2), "/dev/ttyS1");

  ASSERT_TRUE(open(12)) << comm.errorString().toStdString();
  EXPECT_EQ(comm.openedPath().toStdString(), folder.file("COM12"));
  EXPECT_TRUE(comm.errorString().isEmpty());
}

TEST_F(CommTest, PortNumberZeroOrBelowFails) {
  for (int n : {0, -1, -32768}) {
    EXPECT_FALSE(comm.setCommPort(n)) << n;
    EXPECT_FALSE(comm.setPortOpen(true)) << n;
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_FALSE(comm.errorString().isEmpty());
    EXPECT_TRUE(comm.openedPath().isEmpty());
  }
  // Even with a COM0 entry there.
  PtyDevice dev(folder.path(), 0);
  EXPECT_FALSE(open(0));
}

struct SettingsCase {
  const char* text;
  bool parsed;
  bool opens;
  unsigned speed;  // seen at the device when it opens
  bool twoStops;
  const char* reason;  // part of errorString when parsed but refused
};

class CommSettingsTest : public CommTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(CommSettingsTest, TextIsTakenOrRefused) {
  const SettingsCase& c = GetParam();
  PtyDevice dev(folder.path(), 3);
  comm.setPortOpen(false);
  ASSERT_TRUE(comm.setCommPort(3));
  EXPECT_EQ(comm.setSettings(c.text), c.parsed);
  comm.setInputLen(0);
  EXPECT_EQ(comm.setPortOpen(true), c.opens) << comm.errorString().toStdString();
  EXPECT_EQ(comm.PortOpen(), c.opens);
  if (c.opens) {
    EXPECT_EQ(comm.Settings(), c.text);
    LineSeen seen = lineOf(dev);
    EXPECT_EQ(seen.speed, c.speed);
    EXPECT_EQ(seen.twoStops, c.twoStops);
    EXPECT_EQ(comm.openedPath().toStdString(), dev.linkPath());
  } else {
    EXPECT_TRUE(comm.openedPath().isEmpty());
    QString error = comm.errorString();
    EXPECT_TRUE(error.startsWith(QString::fromStdString(dev.linkPath()) + ": ")) << error.toStdString();
    if (c.reason) {
      EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
    EXPECT_FALSE(comm.Output("x"));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CommSettingsTest,
                         ::testing::Values(SettingsCase{"9600,N,8,1", true, true, 9600, false, nullptr},
                                           SettingsCase{"19200,E,7,2", true, true, 19200, true, nullptr},
                                           SettingsCase{"115200,O,5,1", true, true, 115200, false, nullptr},
                                           SettingsCase{"300,M,6,2", true, true, 300, true, nullptr},
                                           SettingsCase{"1200,S,8,1", true, true, 1200, false, nullptr},
                                           SettingsCase{"4800,e,8,1", true, true, 4800, false, nullptr},
                                           SettingsCase{"12345,N,8,1", true, true, 12345, false, nullptr},
                                           SettingsCase{"250000,N,8,1", true, true, 250000, false, nullptr},
                                           SettingsCase{"9600,N,4,1", true, false, 0, false, "4 data bits"},
                                           SettingsCase{"9600,N,8,1.5", true, false, 0, false,
                                                        "1.5 stop bits"},
                                           SettingsCase{"9600,X,8,1", false, false, 0, false, "9600,X,8,1"},
                                           SettingsCase{"abc", false, false, 0, false, "\"abc\""},
                                           SettingsCase{"", false, false, 0, false, nullptr},
                                           SettingsCase{"9600,N,8", false, false, 0, false, nullptr},
                                           SettingsCase{"9600,N,8,1,1", false, false, 0, false, nullptr},
                                           SettingsCase{"9600,None,8,1", false, false, 0, false, nullptr},
                                           SettingsCase{"0,N,8,1", false, false, 0, false, nullptr},
                                           SettingsCase{"-9600,N,8,1", false, false, 0, false, nullptr},
                                           SettingsCase{"9600.5,N,8,1", false, false, 0, false, nullptr},
                                           SettingsCase{"99999999999,N,8,1", false, false, 0, false, nullptr},
                                           SettingsCase{",N,8,1", false, false, 0, false, nullptr},
                                           SettingsCase{"9600,,8,1", false, false, 0, false, nullptr},
                                           SettingsCase{"9600,N,9,1", false, false, 0, false, nullptr},
                                           SettingsCase{"9600,N,3,1", false, false, 0, false, nullptr},
                                           SettingsCase{"9600,N,8,3", false, false, 0, false, nullptr},
                                           SettingsCase{"9600,N,8,1.0", false, false, 0, false, nullptr},
                                           SettingsCase{"9600,N,8,0", false, false, 0, false, nullptr}));

TEST_F(CommTest, RefusedTextSpoilsTheNextOpeningEvenAfterAGoodOne) {
  PtyDevice dev(folder.path(), 1);
  ASSERT_TRUE(open(1, "9600,N,8,1"));
  comm.setPortOpen(false);
  EXPECT_FALSE(comm.setSettings("96OO,N,8,1"));
  EXPECT_FALSE(comm.setPortOpen(true));
  EXPECT_TRUE(comm.errorString().contains(QLatin1String("96OO,N,8,1"))) << comm.errorString().toStdString();
  // A good text makes it usable again.
  EXPECT_TRUE(comm.setSettings("38400,N,8,1"));
  EXPECT_TRUE(comm.setPortOpen(true)) << comm.errorString().toStdString();
  EXPECT_EQ(lineOf(dev).speed, 38400u);
}

TEST_F(CommTest, MissingPortGivesTheSystemsReason) {
  // A link whose target is gone still names the port: the user is told about
  // that target instead of silently getting /dev/ttyS6.
  const std::string link = folder.file("COM7");
  ASSERT_EQ(::symlink("/dev/pts/no-such-pty", link.c_str()), 0);
  EXPECT_EQ(comm.pathFor(7), link);
  EXPECT_FALSE(open(7));
  EXPECT_EQ(comm.errorString().toStdString(), link + ": No such file or directory");
  EXPECT_FALSE(comm.PortOpen());

  // The system's own ports, where the number is far beyond what exists.
  struct stat st;
  if (::stat("/dev/ttyS199", &st) != 0) {
    EXPECT_FALSE(open(200));
    EXPECT_EQ(comm.errorString().toStdString(), "/dev/ttyS199: No such file or directory");
  }
}

TEST_F(CommTest, UnreadablePortGivesPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens anything";
  const std::string entry = folder.file("COM5");
  { std::ofstream(entry) << ""; }
  ASSERT_EQ(::chmod(entry.c_str(), 0), 0);
  EXPECT_FALSE(open(5));
  EXPECT_EQ(comm.errorString().toStdString(), entry + ": Permission denied");
}

TEST_F(CommTest, BytesFromTheDeviceArriveUntranslated) {
  PtyDevice dev(folder.path(), 2);
  ASSERT_TRUE(open(2));
  Collector in(comm);
  // Control codes a cooked line would eat or change: NUL, XON/XOFF, CR, LF,
  // the interrupt and end-of-file keys, DEL and the high half.
  const std::string data = everyByteValue() + "\r\n\r\x11\x13\x03\x04\x7f\xff";
  ASSERT_TRUE(dev.write(data));
  ASSERT_TRUE(in.waitFor(data.size()));
  QTest::qWait(50);  // nothing extra may follow
  EXPECT_EQ(in.got, data);
  EXPECT_GT(in.notices, 0);
  EXPECT_FALSE(in.countMismatch);
  EXPECT_EQ(comm.InBufferCount(), 0);
}

TEST_F(CommTest, InputTakesEverythingWaitingAtOnce) {
  PtyDevice dev(folder.path(), 2);
  ASSERT_TRUE(open(2));
  ASSERT_TRUE(dev.write("first "));
  ASSERT_TRUE(QTest::qWaitFor([&] { return comm.InBufferCount() == 6; }, 2000));
  ASSERT_TRUE(dev.write("second"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return comm.InBufferCount() == 12; }, 2000));
  EXPECT_EQ(comm.Input(), "first second");
  EXPECT_EQ(comm.InBufferCount(), 0);
  EXPECT_EQ(comm.Input(), "");
}

TEST_F(CommTest, OutputReachesTheDeviceUntranslated) {
  PtyDevice dev(folder.path(), 2);
  ASSERT_TRUE(open(2));
  const std::string data = everyByteValue() + "\n\r\n" + std::string(3, '\0');
  EXPECT_TRUE(comm.Output(data));
  EXPECT_TRUE(comm.Output(std::string()));
  EXPECT_EQ(dev.read(data.size() + 1, 500), data);
}

TEST_F(CommTest, OneMebibyteEachWayArrivesWhole) {
  PtyDevice dev(folder.path(), 4);
  ASSERT_TRUE(open(4, "115200,N,8,1"));
  const std::string toDevice = testPattern(1 << 20);
  const std::string fromDevice = testPattern((1 << 20) + 7).substr(7);

  // The caller hands over the whole MiB at once and does not wait for it.
  EXPECT_TRUE(comm.Output(toDevice));
  EXPECT_EQ(dev.read(toDevice.size(), 20000), toDevice);

  // Left unread, everything stays waiting; the count passes 16 bits.
  ASSERT_TRUE(dev.write(fromDevice));
  ASSERT_TRUE(QTest::qWaitFor([&] { return comm.InBufferCount() >= qint64(fromDevice.size()); }, 20000));
  EXPECT_EQ(comm.InBufferCount(), qint64(fromDevice.size()));
  EXPECT_EQ(comm.Input(), fromDevice);
}

TEST_F(CommTest, BothDirectionsAtOnce) {
  PtyDevice dev(folder.path(), 4);
  ASSERT_TRUE(open(4));
  Collector in(comm);
  const std::string up = testPattern(300000);
  const std::string down = testPattern(300001).substr(1);
  EXPECT_TRUE(comm.Output(up));
  // The device writes while COMM drains its own queue towards it.
  std::string seen;
  ASSERT_TRUE(dev.write(down.substr(0, 150000)));
  seen += dev.read(1, 1000);
  ASSERT_TRUE(dev.write(down.substr(150000)));
  seen += dev.read(up.size() - seen.size(), 20000);
  ASSERT_TRUE(in.waitFor(down.size(), 20000));
  EXPECT_EQ(seen, up);
  EXPECT_EQ(in.got, down);
}

TEST_F(CommTest, CloseAndReopen) {
  PtyDevice dev(folder.path(), 6);
  ASSERT_TRUE(open(6));
  comm.setPortOpen(false);
  EXPECT_FALSE(comm.PortOpen());
  EXPECT_TRUE(comm.openedPath().isEmpty());
  EXPECT_FALSE(comm.Output("lost"));
  EXPECT_EQ(comm.InBufferCount(), 0);
  EXPECT_EQ(comm.Input(), "");
  EXPECT_TRUE(comm.setPortOpen(false));  // closing a closed port is harmless

  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(open(6, round % 2 ? "19200,N,8,2" : "57600,E,7,1")) << comm.errorString().toStdString();
    EXPECT_EQ(lineOf(dev).speed, round % 2 ? 19200u : 57600u);
    ASSERT_TRUE(comm.Output("ping"));
    EXPECT_EQ(dev.read(4), "ping");
    ASSERT_TRUE(dev.write("pong"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return comm.InBufferCount() == 4; }, 2000));
    EXPECT_EQ(comm.Input(), "pong");
  }

  // An opening on an open port reopens it with what was given last.
  comm.setSettings("2400,N,8,1");
  EXPECT_TRUE(comm.setPortOpen(true));
  EXPECT_EQ(lineOf(dev).speed, 2400u);
}

TEST_F(CommTest, FailedOpeningAfterAGoodOneLeavesThePortClosed) {
  PtyDevice dev(folder.path(), 6);
  ASSERT_TRUE(open(6));
  EXPECT_FALSE(open(6, "9600,N,8,1.5"));
  EXPECT_FALSE(comm.PortOpen());
  EXPECT_TRUE(comm.openedPath().isEmpty());
  EXPECT_FALSE(comm.Output("x"));
  // The device can now be opened by someone else.
  msmtest::PtyApp other(dev.linkPath());
  EXPECT_TRUE(other.isOpen());
}

TEST_F(CommTest, ControlLinesOnAPtyFailHarmlessly) {
  PtyDevice dev(folder.path(), 8);
  // Asked for while closed: refused, but remembered for the opening, which a
  // pty without lines must not spoil.
  EXPECT_FALSE(comm.setDTREnable(false));
  EXPECT_FALSE(comm.setRTSEnable(true));
  ASSERT_TRUE(open(8)) << comm.errorString().toStdString();

  for (bool on : {true, false}) {
    EXPECT_FALSE(comm.setDTREnable(on));
    EXPECT_FALSE(comm.setRTSEnable(on));
  }
  EXPECT_TRUE(comm.PortOpen());
  EXPECT_TRUE(comm.errorString().isEmpty());
  ASSERT_TRUE(comm.Output("still"));
  EXPECT_EQ(dev.read(5), "still");
  ASSERT_TRUE(dev.write("fine"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return comm.InBufferCount() == 4; }, 2000));
  EXPECT_EQ(comm.Input(), "fine");
}

TEST_F(CommTest, DeviceThatDisappearsClosesThePort) {
  auto dev = std::make_unique<PtyDevice>(folder.path(), 9);
  const QString path = QString::fromStdString(dev->linkPath());
  ASSERT_TRUE(open(9));
  Collector in(comm);
  ASSERT_TRUE(dev->write("last words"));
  ASSERT_TRUE(in.waitFor(10));
  dev.reset();  // the far end goes away

  ASSERT_TRUE(QTest::qWaitFor([&] { return !comm.PortOpen(); }, 2000));
  EXPECT_TRUE(comm.errorString().startsWith(path + ": ")) << comm.errorString().toStdString();
  EXPECT_TRUE(comm.openedPath().isEmpty());
  EXPECT_FALSE(comm.Output("anyone?"));
  EXPECT_EQ(comm.InBufferCount(), 0);
  // Quiet afterwards: no stream of readyRead from a dead descriptor.
  const int noticesBefore = in.notices;
  QTest::qWait(100);
  EXPECT_EQ(in.notices, noticesBefore);

  // A new device under the same number opens normally.
  PtyDevice again(folder.path(), 9);
  ASSERT_TRUE(open(9)) << comm.errorString().toStdString();
  ASSERT_TRUE(comm.Output("hello"));
  EXPECT_EQ(again.read(5), "hello");
}

// The demo modem, when it was built next to the tests.
TEST_F(CommTest, FakeModemAnswersThroughThePort) {
  const QString program = QCoreApplication::applicationDirPath() + "/../fake-modem";
  if (!QFile::exists(program)) GTEST_SKIP() << "fake-modem not built";
  QProcess modem;
  modem.start(program, {QString::fromStdString(folder.path()), "3"});
  ASSERT_TRUE(modem.waitForStarted(5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return modem.canReadLine(); }, 5000));
  const std::string told = modem.readLine().toStdString();
  EXPECT_NE(told.find(folder.file("COM3")), std::string::npos) << told;

  Collector in(comm);
  auto ask = [&](const std::string& line, const std::string& answerEnd) {
    in.got.clear();
    EXPECT_TRUE(comm.Output(line));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return in.got.size() >= answerEnd.size() &&
                 in.got.compare(in.got.size() - answerEnd.size(), answerEnd.size(), answerEnd) == 0;
        },
        3000))
        << line << " -> " << in.got;
    return in.got;
  };

  for (int round = 0; round < 2; ++round) {  // survives the port being reopened
    ASSERT_TRUE(open(3)) << comm.errorString().toStdString();
    EXPECT_EQ(ask("ATZ\r", "\r\nOK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(ask("at&f e0\r", "\r\nOK\r\n"), "\r\nOK\r\n");
    std::string id = ask("ATI\r", "\r\nOK\r\n");
    EXPECT_GT(id.size(), std::string("\r\nOK\r\n").size()) << id;
    EXPECT_EQ(ask("HELLO\r", "\r\nERROR\r\n"), "\r\nERROR\r\n");
    // Two commands in one write, the line feed of a CR LF ignored.
    EXPECT_EQ(ask("AT\r\nXYZ\r", "\r\nERROR\r\n"), "\r\nOK\r\n\r\nERROR\r\n");
    comm.setPortOpen(false);
  }

  modem.terminate();
  ASSERT_TRUE(modem.waitForFinished(5000));
  EXPECT_EQ(modem.exitStatus(), QProcess::NormalExit);
  struct stat st;
  EXPECT_NE(::lstat(folder.file("COM3").c_str(), &st), 0) << "link left behind";
}

}  // namespace
