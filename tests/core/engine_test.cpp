// The engine on its own, with no window: a pty "device" linked as COM1 in a
// scratch folder and an "application" opening ./COM10.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "core/capture.h"
#include "core/io_loop.h"
#include "loop_pass.h"
#include "open_counter.h"
#include "support/cpu_time.h"
#include "support/engine_fixture.h"
#include "support/files.h"
#include "support/sanitizers.h"
#include "support/streams.h"

using namespace msmtest;
using F = msm::Engine::Field;
using msm::Direction;

namespace {

msm::CarTable tableWith(int code, const std::string& text) {
  msm::CarTable t;
  t[size_t(code)] = text;
  return t;
}

// Loop-thread figures, read where they live.
size_t deviceWaiting(msm::Engine& engine) {
  size_t n = 0;
  msm::IoLoop::instance().call([&] { n = engine.device().waiting(); });
  return n;
}

using Engine = EngineFixture;

TEST_F(Engine, ARequestAndItsAnswerCrossByteExactAndAreRecordedInOrder) {
  start();
  EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
  EXPECT_EQ(engine->deviceSettingsText(), "9600,N,8,1");
  connectApp();
  ASSERT_TRUE(app->write("ATZ\r"));
  EXPECT_EQ(device.read(4), "ATZ\r");
  ASSERT_TRUE(device.write("\r\nOK\r\n"));
  EXPECT_EQ(app->read(6), "\r\nOK\r\n");
  ASSERT_TRUE(shows("ATZ\r\r\nOK\r\n")) << shown();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].direction, Direction::ToDevice);
  EXPECT_EQ(records[1].direction, Direction::ToApplication);
}

TEST_F(Engine, InjectedTextTakesTheRoadOfTheSideItComesFrom) {
  start();
  connectApp();
  // From the device's side: to the application, recorded as received.
  EXPECT_TRUE(engine->send(Direction::ToApplication, "RING\r\n"));
  EXPECT_EQ(app->read(6), "RING\r\n");
  // From the application's side: to the device, recorded as sent.
  EXPECT_TRUE(engine->send(Direction::ToDevice, "ATA\r"));
  EXPECT_EQ(device.read(4), "ATA\r");
  ASSERT_TRUE(shows("RING\r\nATA\r"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].direction, Direction::ToApplication);
  EXPECT_EQ(records[1].direction, Direction::ToDevice);
  // Each injection is a record of its own, even when traffic of the same
  // direction passes next to it.
  ASSERT_TRUE(app->write("X"));
  EXPECT_EQ(device.read(1), "X");
  EXPECT_TRUE(engine->send(Direction::ToDevice, "Y"));
  EXPECT_EQ(device.read(1), "Y");
  ASSERT_TRUE(shows("RING\r\nATA\rXY"));
  EXPECT_EQ(records.size(), 4u);
  // Nothing is injected as nothing.
  EXPECT_FALSE(engine->send(Direction::ToDevice, ""));
}

TEST_F(Engine, TheSendLineIsRefusedByASideShownRed) {
  start();
  // No application yet: the virtual port's status is the designed light red,
  // which refuses nothing.
  EXPECT_TRUE(engine->send(Direction::ToApplication, "RING"));
  connectApp();
  app->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine->status(1).caption == "PORT CLOSE"; }, 1000));
  EXPECT_TRUE(engine->blocked(1));
  // Text for the application could not arrive: refused, not shown as sent.
  EXPECT_FALSE(engine->send(Direction::ToApplication, "OK"));
  // The device still takes what is sent to it.
  EXPECT_TRUE(engine->send(Direction::ToDevice, "AT\r"));
  EXPECT_EQ(device.read(3), "AT\r");
  ASSERT_TRUE(shows("RINGAT\r"));
  // A device in error refuses what is sent to it.
  engine->setPanelText(F::PortNumber, "10");
  engine->applyPanel();
  EXPECT_TRUE(engine->blocked(0));
  EXPECT_FALSE(engine->send(Direction::ToDevice, "AT\r"));
}

// A setting changed after a chunk passed and before anything was recorded
// applies to the next chunk only.
TEST_F(Engine, SettingsApplyFromTheNextChunkOn) {
  struct Case {
    const char* name;
    std::function<void(msm::Engine&)> change;
    std::function<bool(const Recorded& before, const Recorded& after)> holds;
  };
  const Case cases[] = {
      {"application colour", [](msm::Engine& e) { e.setApplicationColour(0x00FF00FF); },
       [](const Recorded& a, const Recorded& b) { return a.colour == 0x00FF0000 && b.colour == 0x00FF00FF; }},
      {"time stamps", [](msm::Engine& e) { e.setTimeStamps(true); },
       [](const Recorded& a, const Recorded& b) { return a.stamp.empty() && !b.stamp.empty(); }},
      {"display limit", [](msm::Engine& e) { e.setDisplayLimit(12); },
       [](const Recorded& a, const Recorded& b) { return a.limit == 25000 && b.limit == 12; }},
      {"table entry", [](msm::Engine& e) { e.setEntry('A', "<a>"); },
       [](const Recorded& a, const Recorded& b) { return a.rendered == "A" && b.rendered == "<a>"; }},
      {"whole table", [](msm::Engine& e) { e.setTable(tableWith('A', "[65]")); },
       [](const Recorded& a, const Recorded& b) { return a.rendered == "A" && b.rendered == "[65]"; }},
      {"capture start", [](msm::Engine& e) { e.startCapture(nullptr); },
       [](const Recorded& a, const Recorded& b) { return !a.capturing && b.capturing; }},
  };
  for (const Case& c : cases) {
    start();
    connectApp();
    ASSERT_TRUE(app->write("A"));
    ASSERT_EQ(device.read(1), "A") << c.name;
    // No turn of the event loop since "A" passed.
    c.change(*engine);
    ASSERT_TRUE(app->write("A"));
    ASSERT_EQ(device.read(1), "A") << c.name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 2; }, 1000)) << c.name << " " << records.size();
    EXPECT_TRUE(c.holds(records[0], records[1])) << c.name;
    engine->closeCapture();
  }
}

TEST_F(Engine, StoppingTheCaptureKeepsEverythingThatPassedWhileItRan) {
  start();
  connectApp();
  msm::CarTable lineEnds;
  lineEnds[13] = "[13]";
  lineEnds[10] = "[10]";
  engine->setTable(lineEnds);
  engine->setCaptureName("last");
  ASSERT_TRUE(engine->startCapture(nullptr));
  ASSERT_TRUE(device.write("OK\r\n"));
  ASSERT_EQ(app->read(4, 1000), "OK\r\n");
  // Forwarded already; stopped before the main thread heard of it.
  engine->closeCapture();
  ASSERT_TRUE(app->write("late"));
  ASSERT_EQ(device.read(4, 1000), "late");
  const auto lines = fileLines(readFile(folder.file("last.LOG")));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "RX:OK[13][10]");
}

TEST_F(Engine, TheApplicationsLineIsAdoptedAndKept) {
  start();
  connectApp();
  ASSERT_TRUE(app->setBaud(19200));
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine->panelText(F::Baud) == "19200"; }, 1000));
  EXPECT_EQ(device.baud(), 19200u);
  EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
  EXPECT_GE(saves, 1);
  ASSERT_TRUE(app->setStopBits(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine->panelText(F::StopBits) == "2"; }, 1000));
  EXPECT_EQ(engine->deviceSettingsText(), "19200,N,8,2");
  // The bridge still carries traffic.
  ASSERT_TRUE(app->write("AT\r"));
  EXPECT_EQ(device.read(3), "AT\r");
}

TEST_F(Engine, ThePanelsBoxesAreReadAsOneLineAndALineFillsThem) {
  start();
  engine->setPanelLine({57600, 7, msm::Parity::Even, msm::StopBits::Two});
  EXPECT_EQ(engine->panelText(F::Baud), "57600");
  EXPECT_EQ(engine->panelText(F::Parity), "E");
  EXPECT_EQ(engine->panelText(F::DataBits), "7");
  EXPECT_EQ(engine->panelText(F::StopBits), "2");
  engine->applyPanel();
  EXPECT_EQ(device.baud(), 57600u);
  EXPECT_TRUE(device.twoStopBits());
  // A pty keeps neither parity nor data bits: the line keeps what it has,
  // and says so.
  EXPECT_EQ(engine->deviceSettingsText(), "57600,N,8,2");
  EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
  EXPECT_NE(engine->status(0).detail.indexOf("Not taken: 7 data bits (the line did not keep it), parity Even"), -1)
      << engine->status(0).detail.toStdString();
  // The application's words read as the letters do.
  engine->setPanelText(F::Parity, "Odd");
  EXPECT_EQ(engine->panelLine()->parity, msm::Parity::Odd);
  // A box whose text is no setting is named.
  struct Row {
    F field;
    const char* text;
    const char* why;
  };
  for (const Row& row : {Row{F::Baud, "96x0", "speed \"96x0\""}, Row{F::Parity, "", "parity \"\""},
                         Row{F::DataBits, "9", "data bits \"9\""}, Row{F::StopBits, "3", "stop bits \"3\""}}) {
    const std::string was = engine->panelText(row.field);
    engine->setPanelText(row.field, row.text);
    std::string why;
    EXPECT_FALSE(engine->panelLine(&why)) << row.text;
    EXPECT_NE(why.find(row.why), std::string::npos) << why;
    engine->setPanelText(row.field, was);
  }
}

// The device port is opened once: applications coming and going, and every
// speed they set, leave its line open, its speed following theirs, and save
// the table once per setting.
TEST_F(Engine, ApplicationSessionsAtChangingSpeedsNeverReopenTheDevice) {
  start();
  porttest::OpenCounter opens(device.slavePath());
  ASSERT_TRUE(opens.watching());
  const unsigned speeds[] = {19200, 38400, 115200, 9600, 57600};
  for (int session = 0; session < 20; ++session) {
    const unsigned speed = speeds[session % 5];
    const int savesBefore = saves;
    connectApp();
    ASSERT_TRUE(app->setBaud(speed));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->panelText(F::Baud) == std::to_string(speed); }, 1000));
    EXPECT_EQ(device.baud(), speed);
    ASSERT_TRUE(app->write("AT\r"));
    EXPECT_EQ(device.read(3), "AT\r");
    ASSERT_TRUE(device.write("OK"));
    EXPECT_EQ(app->read(2), "OK");
    app->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->status(1).caption == "PORT CLOSE"; }, 1000));
    EXPECT_EQ(saves, savesBefore + 1) << speed;
  }
  EXPECT_EQ(opens.opens(), 0);
  EXPECT_EQ(opens.closes(), 0);
  EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
}

TEST_F(Engine, SpeedZeroHangsUpAndKeepsTheSpeed) {
  start();
  connectApp();
  ASSERT_TRUE(app->setBaud(19200));
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine->panelText(F::Baud) == "19200"; }, 1000));
  const int savesBefore = saves;
  termios t{};
  ASSERT_EQ(tcgetattr(app->fd(), &t), 0);
  cfsetospeed(&t, B0);
  cfsetispeed(&t, B0);
  ASSERT_EQ(tcsetattr(app->fd(), TCSANOW, &t), 0);
  QTest::qWait(300);
  EXPECT_EQ(engine->panelText(F::Baud), "19200");
  EXPECT_EQ(saves, savesBefore);
  EXPECT_EQ(engine->status(0).caption, "PORT OPEN");
  EXPECT_EQ(device.baud(), 19200u);
}

TEST_F(Engine, TheApplicationClosingTurnsTheStatusRed) {
  start();
  connectApp();
  app->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine->status(1).caption == "PORT CLOSE"; }, 1000));
  EXPECT_EQ(engine->status(1).colour, msm::Engine::Status::Red);
}

TEST_F(Engine, AMebibyteEachWayArrivesByteExact) {
  start();
  connectApp();
  const std::string up = testPattern(1 << 20, 1);
  const std::string down = testPattern(1 << 20, 2);
  EXPECT_TRUE(transfer(app->fd(), device.master(), up) == up);
  EXPECT_TRUE(transfer(device.master(), app->fd(), down) == down);
}

TEST_F(Engine, BothWaysAtOnceArriveByteExact) {
  start();
  connectApp();
  Stream up(app->fd(), device.master(), testPattern(256 << 10, 3), 0);
  Stream down(device.master(), app->fd(), testPattern(256 << 10, 4), 0);
  EXPECT_TRUE(up.finish() == testPattern(256 << 10, 3));
  EXPECT_TRUE(down.finish() == testPattern(256 << 10, 4));
}

TEST_F(Engine, AStalledDeviceHoldsTheApplicationBackWithoutLosingBytes) {
  start();
  connectApp();
  const std::string data = testPattern(4 << 20, 6);
  size_t accepted = 0;
  QDeadlineTimer deadline(3000);
  while (accepted < data.size() && !deadline.hasExpired()) {
    ssize_t n = ::write(app->fd(), data.data() + accepted, std::min<size_t>(65536, data.size() - accepted));
    if (n > 0) accepted += size_t(n);
    QTest::qWait(0);
  }
  // The bridge queues a bounded amount, not all the application offers.
  EXPECT_LT(accepted, size_t(1 << 20));
  const std::string rest = data.substr(accepted, 256 << 10);
  std::string got = device.read(accepted, 5000);
  got += transfer(app->fd(), device.master(), rest);
  EXPECT_TRUE(got == data.substr(0, accepted + rest.size())) << got.size();
}

TEST_F(Engine, AStalledApplicationHoldsTheDeviceBackWithoutLosingBytes) {
  // Whether the application stops reading or the device side is paused, the
  // bridge keeps much more than a line would, but not all the device sends;
  // once the bytes can go on, all of them arrive in order.
  for (const bool paused : {false, true}) {
    start();
    connectApp();
    if (paused) engine->setPaused(0, true);
    const std::string data = testPattern(24 << 20, 9);
    size_t accepted = 0;
    QDeadlineTimer quiet(1000), deadline(20000);
    while (accepted < data.size() && !quiet.hasExpired() && !deadline.hasExpired()) {
      const ssize_t n = ::write(device.master(), data.data() + accepted, std::min<size_t>(65536, data.size() - accepted));
      if (n > 0) {
        accepted += size_t(n);
        quiet.setRemainingTime(1000);
      } else {
        QTest::qWait(1);
      }
    }
    EXPECT_LT(accepted, size_t(16 << 20)) << (paused ? "paused" : "not read");
    if (paused) engine->setPaused(0, false);
    const std::string rest = data.substr(accepted, 256 << 10);
    std::string got = app->read(accepted, 20000);
    got += transfer(device.master(), app->fd(), rest);
    EXPECT_EQ(got.size(), accepted + rest.size()) << (paused ? "paused" : "not read");
    EXPECT_TRUE(got == data.substr(0, accepted + rest.size())) << (paused ? "paused" : "not read");
  }
}

TEST_F(Engine, ADeviceInErrorIsNeitherForwardedNorRecorded) {
  start();
  connectApp();
  // The device port would be the virtual port itself: it stays open as it
  // was, but its status reads ERROR and nothing of it may pass.
  engine->setPanelText(F::PortNumber, "10");
  engine->applyPanel();
  ASSERT_EQ(engine->status(0).caption, "ERROR");
  EXPECT_EQ(engine->status(0).colour, msm::Engine::Status::Red);
  ASSERT_TRUE(device.write("HELD"));
  EXPECT_EQ(app->read(4, 300), "");
  EXPECT_EQ(shown(), "");
  // Back to a real number: what waited goes on.
  engine->setPanelText(F::PortNumber, "1");
  engine->applyPanel();
  ASSERT_EQ(engine->status(0).caption, "PORT OPEN");
  EXPECT_EQ(app->read(4, 1000), "HELD");
  // Not a number at all: refused the same way.
  engine->setPanelText(F::PortNumber, "abc");
  engine->applyPanel();
  EXPECT_EQ(engine->status(0).caption, "ERROR");
}

// The capture shows one record per chunk the bridge made.
TEST_F(Engine, WithTheSettleIntervalUpABurstArrivesAsOneChunk) {
  start();
  connectApp();
  engine->setSettleInterval(50);
  for (const char* piece : {"ab", "cd", "ef", "gh", "ij"}) {
    ASSERT_TRUE(device.write(piece));
    QTest::qWait(5);
  }
  EXPECT_EQ(app->read(10), "abcdefghij");
  ASSERT_TRUE(shows("abcdefghij"));
  EXPECT_EQ(records.size(), 1u);
}

TEST_F(Engine, APausedDeviceReleasesWhatWaitedAsOneChunk) {
  start();
  connectApp();
  engine->setPaused(0, true);
  for (const char* piece : {"ab", "cd", "ef"}) {
    ASSERT_TRUE(device.write(piece));
    QTest::qWait(20);
  }
  // All of it waits in the port before the pause ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return deviceWaiting(*engine) == 6; }, 10000)) << deviceWaiting(*engine);
  EXPECT_EQ(app->read(6, 300), "");
  EXPECT_EQ(shown(), "");
  engine->setPaused(0, false);
  EXPECT_EQ(app->read(6), "abcdef");
  ASSERT_TRUE(shows("abcdef"));
  EXPECT_EQ(records.size(), 1u);
}

TEST_F(Engine, APausedApplicationLosesWhatItWrites) {
  start();
  connectApp();
  engine->setPaused(1, true);
  ASSERT_TRUE(app->write("ATZ"));
  // Read and dropped while the pause lasts, not merely written meanwhile.
  ASSERT_TRUE(QTest::qWaitFor([&] { return applicationReadToTheEnd(folder.file("COM10")); }, 10000));
  EXPECT_EQ(device.read(3, 300), "");
  engine->setPaused(1, false);
  EXPECT_EQ(device.read(3, 300), "");
  EXPECT_EQ(shown(), "");
}

TEST_F(Engine, AReopenForwardsWhatTheDeviceHadAlreadySent) {
  start();
  connectApp();
  engine->setSettleInterval(1000);  // the settle rule holds the bytes back
  ASSERT_TRUE(device.write("RING\r\n"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return deviceWaiting(*engine) == 6; }, 10000)) << deviceWaiting(*engine);
  engine->setPanelText(F::Baud, "19200");
  engine->applyPanel();
  engine->setSettleInterval(1);
  EXPECT_EQ(app->read(6), "RING\r\n");
  EXPECT_EQ(device.baud(), 19200u);
}

TEST_F(Engine, BytesForTheDeviceAreNotLostByAReopen) {
  start();
  connectApp();
  const std::string burst = testPattern(256 << 10, 5);  // far more than a pty holds
  engine->inject(Direction::ToDevice, burst);
  engine->applyPanel();
  EXPECT_TRUE(device.read(burst.size(), 5000) == burst);
}

TEST_F(Engine, TheApplicationsStreamSurvivesReopensOfTheDevice) {
  start();
  connectApp();
  const std::string data = testPattern(512 << 10, 7);
  Stream stream(app->fd(), device.master(), data, 100);
  for (int i = 0; i < 100 && !stream.done(); ++i) {
    engine->applyPanel();
    QTest::qWait(2);
  }
  const std::string got = stream.finish();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(Engine, TheDevicesStreamKeepsItsOrderThroughPausesAndSettling) {
  // Held bytes (a pause, the settle rule) and bytes forwarded at once must
  // never overtake one another.
  const std::vector<std::pair<const char*, std::function<void(msm::Engine&, int)>>> cases = {
      {"pause", [](msm::Engine& e, int i) { e.setPaused(0, i % 2 == 0); }},
      {"settle", [](msm::Engine& e, int i) { e.setSettleInterval(i % 2 ? 5 : 1); }},
  };
  for (const auto& [name, toggle] : cases) {
    start();
    connectApp();
    const std::string data = testPattern(1 << 20, 8);
    Stream stream(device.master(), app->fd(), data, 100);
    for (int i = 0; i < 1000 && !stream.done(); ++i) {
      toggle(*engine, i);
      QTest::qWait(2);
    }
    engine->setPaused(0, false);
    engine->setSettleInterval(1);
    const std::string got = stream.finish();
    EXPECT_EQ(got.size(), data.size()) << name;
    EXPECT_TRUE(got == data) << name;
  }
}

TEST_F(Engine, AnApplicationFindsTheDevicesSpeedOnTheVirtualPort) {
  start();
  engine->setPanelText(F::Baud, "57600");
  engine->setPanelText(F::StopBits, "2");
  engine->applyPanel();
  connectApp();
  termios t{};
  ASSERT_EQ(tcgetattr(app->fd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B57600));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
}

TEST_F(Engine, ADeviceThatGoesAwayShowsAsAnError) {
  auto second = std::make_unique<PtyDevice>(folder.path(), 2);
  start();
  engine->setPanelText(F::PortNumber, "2");
  engine->applyPanel();
  ASSERT_EQ(engine->status(0).caption, "PORT OPEN");
  second.reset();  // the adapter is pulled out
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine->status(0).caption == "ERROR"; }, 2000));
  EXPECT_TRUE(engine->status(0).detail.contains("hung up")) << engine->status(0).detail.toStdString();
}

TEST_F(Engine, ClearingRecordsWhatPassedBeforeItFirst) {
  start();
  connectApp();
  ASSERT_TRUE(device.write("before"));
  ASSERT_EQ(app->read(6), "before");
  engine->clearDisplay();  // no turn of the event loop since the bytes passed
  EXPECT_EQ(shown(), "");
  ASSERT_TRUE(device.write("after"));
  ASSERT_EQ(app->read(5), "after");
  ASSERT_TRUE(shows("after"));
}

TEST_F(Engine, TimeStampsTellWhenTheBytesPassedNotWhenTheyWereRecorded) {
  start();
  connectApp();
  engine->setTimeStamps(true);
  ASSERT_TRUE(device.write("A"));
  ASSERT_EQ(app->read(1, 1000), "A");
  // The main thread gets no turn meanwhile; the bytes still pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(app->write("B"));
  ASSERT_EQ(device.read(1, 1000), "B");
  ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 2; }, 1000));
  const std::string stamp = records[1].stamp;
  ASSERT_GE(stamp.size(), 3u);
  const double elapsed = std::atof(stamp.substr(1, stamp.size() - 2).c_str());
  EXPECT_GE(elapsed, 0.5) << stamp;
  EXPECT_LT(elapsed, 1.5) << stamp;
}

TEST_F(Engine, AFloodIsRecordedInPiecesOfOneRead) {
  start();
  connectApp();
  const std::string data(40 << 10, 'A');
  Stream stream(device.master(), app->fd(), data, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(stream.finish() == data);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown().size() == data.size(); }, 2000));
  size_t longest = 0;
  for (const Recorded& r : records) longest = std::max(longest, r.bytes.size());
  EXPECT_LE(longest, size_t(4096));
  EXPECT_GE(records.size(), data.size() / 4096);
}

TEST_F(Engine, ShutdownClosesBothPortsAndEndsTheCapture) {
  start();
  connectApp();
  engine->setCaptureName("end");
  ASSERT_TRUE(engine->startCapture(nullptr));
  ASSERT_TRUE(app->write("AT"));
  ASSERT_EQ(device.read(2), "AT");
  engine->shutdown();
  EXPECT_FALSE(QFileInfo(QString::fromStdString(folder.file("COM10"))).exists());
  EXPECT_FALSE(engine->device().isOpen());
  const auto lines = fileLines(readFile(folder.file("end.LOG")));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "TX:AT");
  EXPECT_EQ(lines[4].rfind("[END CAPTURE]", 0), 0u);
  // Nothing passes once it has ended.
  EXPECT_FALSE(engine->send(Direction::ToDevice, "X"));
}

TEST_F(Engine, WhatTheDeviceNeverTookAtShutdownIsCapturedAsNotSent) {
  start();
  engine->setCaptureName("unsent");
  ASSERT_TRUE(engine->startCapture(nullptr));
  // Far more than a pty holds; the device reads nothing.
  const std::string burst = testPattern(256 << 10, 11);
  engine->inject(Direction::ToDevice, burst);
  engine->shutdown();
  const std::string reached = device.read(burst.size(), 500);
  const auto lines = fileLines(readFile(folder.file("unsent.LOG")));
  ASSERT_GE(lines.size(), 6u);
  const std::string& note = lines[lines.size() - 3];
  ASSERT_EQ(note.rfind("[NOT SENT] ", 0), 0u) << note;
  EXPECT_EQ(std::stoul(note.substr(11)), burst.size() - reached.size()) << note;
}

TEST_F(Engine, IdleWithBothPortsOpenCostsNoMeasurableCpu) {
  if (kUnderSanitizer) GTEST_SKIP() << "CPU figures mean nothing under a sanitizer";
  start();
  connectApp();
  EXPECT_LT(msmtest::idleCpuMs(), msmtest::kIdleCpuBudgetMs);
}

}  // namespace

// A pty has no modem lines: the device's inputs are unknown, not low, while
// its outputs are as driven.
TEST_F(Engine, APtyDevicesInputLinesAreUnknown) {
  start();
  engine->setDtr(false);
  const msm::ControlLines lines = engine->controlLines();
  EXPECT_EQ(lines.dtr, std::optional<bool>(false));
  EXPECT_FALSE(lines.cts || lines.dsr || lines.dcd || lines.ri);
}
