// The whole bridge: the program's windows started in a scratch folder, a pty
// "device" linked as COM1 there, and an "application" opening ./COM10.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>


#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "util/widgets/look.h"
#include "monitor/moniteur.h"
#include "program_fixture.h"
#include "tables/vazedev.h"

using namespace msmtest;

namespace {


// Writes data on one fd while reading the other end; returns what arrived.
std::string transfer(int from, int to, const std::string& data) {
  std::string got;
  size_t sent = 0;
  QDeadlineTimer deadline(20000);
  char buf[65536];
  while (got.size() < data.size() && !deadline.hasExpired()) {
    if (sent < data.size()) {
      ssize_t n = ::write(from, data.data() + sent, std::min<size_t>(4096, data.size() - sent));
      if (n > 0) sent += size_t(n);
    }
    for (ssize_t n; (n = ::read(to, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    QTest::qWait(0);
  }
  return got;
}

// Writes data to one fd and reads it from another on threads of their own,
// so the program's thread stays free for what the test does meanwhile.
class Stream {
public:
  // A piece every `pauseUs` microseconds, so the stream lasts while the
  // test acts.
  Stream(int from, int to, std::string data, int pauseUs) : data_(std::move(data)) {
    writer_ = std::thread([this, from, pauseUs] {
      for (size_t sent = 0; sent < data_.size();) {
        pollfd p{from, POLLOUT, 0};
        if (::poll(&p, 1, 20000) <= 0) return;
        // Small pieces, so the bridge sees many reads.
        const ssize_t n = ::write(from, data_.data() + sent, std::min<size_t>(512, data_.size() - sent));
        if (n > 0) sent += size_t(n);
        if (pauseUs > 0) ::usleep(useconds_t(pauseUs));
      }
    });
    reader_ = std::thread([this, to] {
      char buf[65536];
      while (got_.size() < data_.size()) {
        pollfd p{to, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::read(to, buf, sizeof buf);
        if (n > 0) got_.append(buf, size_t(n));
      }
      done_ = true;
    });
  }
  ~Stream() {
    if (writer_.joinable()) finish();
  }
  bool done() const { return done_; }
  // What arrived, once everything did or the far end went quiet; the program
  // runs meanwhile.
  std::string finish() {
    while (!done_) QTest::qWait(5);
    reader_.join();
    writer_.join();
    return got_;
  }

private:
  std::string data_;
  std::string got_;
  std::atomic<bool> done_{false};
  std::thread writer_;
  std::thread reader_;
};

using Bridge = ProgramFixture;

TEST_F(Bridge, StartsWithBothPortsAndTheDefaultTable) {
  start();
  EXPECT_EQ(top->AFF_DIR(), folder.path());
  EXPECT_EQ(mon->PORT_MSG[0]->text(), "PORT OPEN");
  EXPECT_EQ(msm::backColor(mon->PORT_MSG[0]), msm::vbColor(0x0000FF00));
  EXPECT_TRUE(mon->PORT_MSG[0]->toolTip().contains(QString::fromStdString(folder.file("COM1"))));
  EXPECT_EQ(mon->deviceSettingsText(), "9600,N,8,1");
  EXPECT_EQ(device.baud(), 9600u);
  // No table file: the ASCII 2 table.
  EXPECT_EQ(top->globals().CAR_TABLE[13], "[13]");
  EXPECT_EQ(top->globals().CAR_TABLE[65], "A");
  EXPECT_EQ(top->TABLEAU->item(0, 200)->text(), "200");
  QFileInfo link(QString::fromStdString(folder.file("COM10")));
  EXPECT_TRUE(link.isSymLink());
  EXPECT_EQ(mon->SEND[0]->text(), "Send to Application COM10");
  EXPECT_EQ(mon->SEND[1]->text(), "Send to Device COM1");
}

TEST_F(Bridge, TheDefaultTableBringsItsPortSettingsBack) {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += (c == 13 ? "<cr>" : "") + std::string("\r\n");
  bytes += "19200\r\nE\r\n7\r\n2\r\n1\r\n";
  writeFile(folder.file("VAZEDEV.CFG"), bytes);
  start();
  EXPECT_EQ(top->globals().CAR_TABLE[13], "<cr>");
  EXPECT_EQ(top->globals().CAR_TABLE[65], "");
  EXPECT_EQ(mon->deviceSettingsText(), "19200,E,7,2");
  EXPECT_EQ(mon->PORT_MSG[0]->text(), "PORT OPEN");
  EXPECT_EQ(device.baud(), 19200u);
}

TEST_F(Bridge, ARequestAndItsAnswerCrossByteExact) {
  start();
  connectApp();
  ASSERT_TRUE(app->write("ATZ\r"));
  EXPECT_EQ(device.read(4), "ATZ\r");
  ASSERT_TRUE(device.write("\r\nOK\r\n"));
  EXPECT_EQ(app->read(6), "\r\nOK\r\n");
  // Rendered through ASCII 2, each direction in its colour.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mon->ECRALL->text() == "ATZ[13][13][10]OK[13][10]"; }, 1000))
      << mon->ECRALL->text();
  const auto& runs = mon->ECRALL->runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].colour, msm::vbColor(0x00FF0000));
  EXPECT_EQ(runs[1].colour, msm::vbColor(0x00000000));
}

TEST_F(Bridge, TheApplicationsBaudRateReopensTheDeviceAndIsSaved) {
  start();
  connectApp();
  ASSERT_TRUE(app->setBaud(19200));
  ASSERT_TRUE(QTest::qWaitFor([&] { return mon->textOf(mon->AFF_BAUDS) == "19200"; }, 1000));
  EXPECT_EQ(device.baud(), 19200u);
  EXPECT_EQ(mon->PORT_MSG[0]->text(), "PORT OPEN");
  const auto lines = fileLines(readFile(folder.file("VAZEDEV.CFG")));
  ASSERT_EQ(lines.size(), 261u);
  EXPECT_EQ(lines[256], "19200");
  EXPECT_EQ(lines[260], "1");
  // The bridge still carries traffic at the new speed.
  ASSERT_TRUE(app->write("AT\r"));
  EXPECT_EQ(device.read(3), "AT\r");
}

TEST_F(Bridge, TheApplicationsStopBitsReachThePanel) {
  start();
  connectApp();
  ASSERT_TRUE(app->setStopBits(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return mon->textOf(mon->AFF_STOP_BIT) == "2"; }, 1000));
  EXPECT_EQ(mon->deviceSettingsText(), "9600,N,8,2");
  EXPECT_EQ(mon->PORT_MSG[0]->text(), "PORT OPEN");
  const auto lines = fileLines(readFile(folder.file("VAZEDEV.CFG")));
  ASSERT_EQ(lines.size(), 261u);
  EXPECT_EQ(lines[259], "2");
}

TEST_F(Bridge, TheApplicationClosingTurnsTheStatusRed) {
  start();
  connectApp();
  app->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return mon->PORT_MSG[1]->text() == "PORT CLOSE"; }, 1000));
  EXPECT_EQ(msm::backColor(mon->PORT_MSG[1]), msm::vbColor(0x000000FF));
}

TEST_F(Bridge, AMebibyteEachWayArrivesByteExact) {
  start();
  connectApp();
  const std::string up = testPattern(1 << 20, 1);
  const std::string down = testPattern(1 << 20, 2);
  // The far side reads while the near side writes: like a real line, the
  // bridge holds the writer back rather than queue without bound.
  EXPECT_TRUE(transfer(app->fd(), device.master(), up) == up);
  EXPECT_TRUE(transfer(device.master(), app->fd(), down) == down);
}

TEST_F(Bridge, AStalledDeviceHoldsTheApplicationBackWithoutLosingBytes) {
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

TEST_F(Bridge, AStalledApplicationHoldsTheDeviceBackWithoutLosingBytes) {
  // Whether the application stops reading or the device side is paused, the
  // bridge keeps much more than a line would, but not all the device sends;
  // once the bytes can go on, all of them arrive in order.
  for (const bool paused : {false, true}) {
    start();
    connectApp();
    if (paused) QTest::mouseClick(mon->PAUSE[0], Qt::LeftButton);
    const std::string data = testPattern(24 << 20, 9);
    // Written until the bridge takes nothing more for a second.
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
    if (paused) QTest::mouseClick(mon->PAUSE[0], Qt::LeftButton);
    const std::string rest = data.substr(accepted, 256 << 10);
    std::string got = app->read(accepted, 20000);
    got += transfer(device.master(), app->fd(), rest);
    EXPECT_EQ(got.size(), accepted + rest.size()) << (paused ? "paused" : "not read");
    EXPECT_TRUE(got == data.substr(0, accepted + rest.size())) << (paused ? "paused" : "not read");
    app.reset();
  }
}

TEST_F(Bridge, BothWaysAtOnceArriveByteExact) {
  start();
  connectApp();
  const std::string up = testPattern(256 << 10, 3);
  const std::string down = testPattern(256 << 10, 4);
  std::string gotUp, gotDown;
  size_t sentUp = 0, sentDown = 0;
  QDeadlineTimer deadline(20000);
  char buf[65536];
  while ((gotUp.size() < up.size() || gotDown.size() < down.size()) && !deadline.hasExpired()) {
    if (sentUp < up.size()) {
      ssize_t n = ::write(app->fd(), up.data() + sentUp, std::min<size_t>(4096, up.size() - sentUp));
      if (n > 0) sentUp += size_t(n);
    }
    if (sentDown < down.size()) {
      ssize_t n = ::write(device.master(), down.data() + sentDown, std::min<size_t>(4096, down.size() - sentDown));
      if (n > 0) sentDown += size_t(n);
    }
    for (ssize_t n; (n = ::read(device.master(), buf, sizeof buf)) > 0;) gotUp.append(buf, size_t(n));
    for (ssize_t n; (n = ::read(app->fd(), buf, sizeof buf)) > 0;) gotDown.append(buf, size_t(n));
    QTest::qWait(0);
  }
  EXPECT_TRUE(gotUp == up) << gotUp.size();
  EXPECT_TRUE(gotDown == down) << gotDown.size();
}

TEST_F(Bridge, ADevicePortNumberEqualToTheVirtualPortIsRefused) {
  start();
  mon->INP_COMM->setText("10");
  EXPECT_EQ(mon->PORT_MSG[0]->text(), "ERROR");
  EXPECT_EQ(msm::backColor(mon->PORT_MSG[0]), msm::vbColor(0x000000FF));
  mon->INP_COMM->setText("abc");
  EXPECT_EQ(mon->PORT_MSG[0]->text(), "ERROR");
  mon->INP_COMM->setText("1");
  EXPECT_EQ(mon->PORT_MSG[0]->text(), "PORT OPEN");
}

// The capture shows one record per chunk the bridge made.
TEST_F(Bridge, WithTheSliderUpABurstArrivesAsOneChunk) {
  start();
  connectApp();
  mon->SCROLL_COMM_TIMEOUT->setValue(50);
  EXPECT_EQ(mon->AFF_SERIAL_TIMEOUT->text(), "50");
  mon->CAPTURE->setText("burst");
  mon->BOUT_CAPTURE_Click();
  ASSERT_TRUE(top->globals().CAPTURE_ON);
  for (const char* piece : {"ab", "cd", "ef", "gh", "ij"}) {
    ASSERT_TRUE(device.write(piece));
    QTest::qWait(5);
  }
  EXPECT_EQ(app->read(10), "abcdefghij");
  mon->BOUT_CAPTURE_Click();
  const auto lines = fileLines(readFile(folder.file("burst.LOG")));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "RX:abcdefghij");
}

TEST_F(Bridge, WithTheSliderAtOneEachPieceIsForwardedAtOnce) {
  start();
  connectApp();
  mon->CAPTURE->setText("pieces");
  mon->BOUT_CAPTURE_Click();
  for (const char* piece : {"ab", "cd", "ef"}) {
    ASSERT_TRUE(device.write(piece));
    EXPECT_EQ(app->read(2, 1000), piece);
    // Pieces that wait to be recorded together make one chunk; these come apart.
    const size_t shown = mon->ECRALL->text().size() + 2;
    ASSERT_TRUE(QTest::qWaitFor([&] { return mon->ECRALL->text().size() == shown; }, 1000));
  }
  mon->BOUT_CAPTURE_Click();
  const auto lines = fileLines(readFile(folder.file("pieces.LOG")));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "RX:ab");
  EXPECT_EQ(lines[5], "RX:ef");
}

TEST_F(Bridge, AReopenForwardsWhatTheDeviceHadAlreadySent) {
  start();
  connectApp();
  mon->SCROLL_COMM_TIMEOUT->setValue(1000);  // the settle rule holds the bytes back
  ASSERT_TRUE(device.write("RING\r\n"));
  QTest::qWait(50);
  mon->setText(mon->AFF_BAUDS, "19200");
  EXPECT_EQ(app->read(6, 500), "RING\r\n");
  EXPECT_EQ(device.baud(), 19200u);
}

TEST_F(Bridge, BytesForTheDeviceAreNotLostByAReopen) {
  start();
  connectApp();
  const std::string burst = testPattern(256 << 10, 5);  // far more than a pty holds
  top->CHECK_NO(1, burst);
  top->INIT_SERIAL_DIRECT();
  EXPECT_TRUE(device.read(burst.size(), 5000) == burst);
}

TEST_F(Bridge, AnApplicationFindsTheDevicesSpeedOnTheVirtualPort) {
  start();
  mon->setText(mon->AFF_BAUDS, "57600");
  mon->setText(mon->AFF_STOP_BIT, "2");
  top->INIT_SERIAL_DIRECT();
  connectApp();
  termios t{};
  ASSERT_EQ(tcgetattr(app->fd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B57600));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  // Opening without setting anything reopens nothing and changes nothing.
  QTest::qWait(150);
  EXPECT_EQ(mon->deviceSettingsText(), "57600,N,8,2");
}

TEST_F(Bridge, LoadingATableBringsAllItsSettingsIntoForce) {
  start();
  connectApp();
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += "\r\n";
  bytes += "9600\r\nN\r\n8\r\n2\r\n1\r\n";  // only the stop bits differ
  writeFile(folder.file("TWO.CFG"), bytes);
  top->NOM_CFG->setEditText("TWO");
  top->LOAD_CONFIG();
  EXPECT_EQ(mon->deviceSettingsText(), "9600,N,8,2");
  termios t{};
  ASSERT_EQ(tcgetattr(device.master(), &t), 0);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
}

TEST_F(Bridge, IdleWithBothPortsOpenCostsNoMeasurableCpu) {
  start();
  connectApp();
  QTest::qWait(200);  // let start-up settle
  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  QTest::qWait(1000);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  const double ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  // A polling loop would burn hundreds of milliseconds here.
  EXPECT_LT(ms, 30.0);
}

TEST_F(Bridge, EachChunkIsRenderedWithTheTableInForceWhenItPassed) {
  start();
  mon->CAPTURE->setText("tables");
  mon->BOUT_CAPTURE_Click();
  top->CHECK_NO(1, "\r");  // ASCII 2
  top->runPreset(msm::Preset::Hex);
  top->CHECK_NO(0, "\r");
  top->SET_MEMONIC(13, "<CR>");
  top->CHECK_NO(1, "\r");
  // Nothing painted or read in between: the display renders late, the
  // capture on its own thread, and both must still use each chunk's table.
  EXPECT_EQ(mon->ECRALL->text(), "[13][0D]<CR>");
  mon->BOUT_CAPTURE_Click();
  const auto lines = fileLines(readFile(folder.file("tables.LOG")));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "TX:[13]");
  EXPECT_EQ(lines[4], "RX:[0D]");
  EXPECT_EQ(lines[5], "TX:<CR>");
}

TEST_F(Bridge, ADeviceThatGoesAwayShowsAsAnError) {
  auto second = std::make_unique<PtyDevice>(folder.path(), 2);
  start();
  mon->INP_COMM->setText("2");
  ASSERT_EQ(mon->PORT_MSG[0]->text(), "PORT OPEN");
  second.reset();  // the adapter is pulled out
  ASSERT_TRUE(QTest::qWaitFor([&] { return mon->PORT_MSG[0]->text() == "ERROR"; }, 2000));
  EXPECT_EQ(msm::backColor(mon->PORT_MSG[0]), msm::vbColor(0x000000FF));
  EXPECT_TRUE(mon->PORT_MSG[0]->toolTip().contains("hung up")) << mon->PORT_MSG[0]->toolTip().toStdString();
}

TEST_F(Bridge, LeavingTheVirtualPortListIsNotAChoiceFromIt) {
  start();
  ASSERT_EQ(mon->PORT_MSG[1]->text(), "PORT CLOSE");
  QApplication::setActiveWindow(mon);
  mon->LST_VSP_NO->setFocus();
  mon->INP_COMM->setFocus();
  QTest::qWait(50);
  // No application has opened the port, so nothing may report it open.
  EXPECT_EQ(mon->PORT_MSG[1]->text(), "PORT CLOSE");
}

TEST_F(Bridge, ShutdownRemovesTheLinkAndClosesTheDevice) {
  start();
  top->shutdown();
  EXPECT_FALSE(QFileInfo(QString::fromStdString(folder.file("COM10"))).exists());
  EXPECT_FALSE(top->comm().PortOpen());
}

}  // namespace

TEST_F(Bridge, TheApplicationsStreamSurvivesReopensOfTheDevice) {
  start();
  connectApp();
  const std::string data = testPattern(512 << 10, 7);
  Stream stream(app->fd(), device.master(), data, 100);
  // Each reopen closes the device port for a moment; nothing written
  // meanwhile may find it closed.
  for (int i = 0; i < 100 && !stream.done(); ++i) {
    top->INIT_SERIAL_DIRECT();
    QTest::qWait(2);
  }
  const std::string got = stream.finish();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(Bridge, TheDevicesStreamKeepsItsOrderThroughPausesAndSettling) {
  // Held bytes (a pause, the settle rule) and bytes forwarded at once must
  // never overtake one another.
  const std::vector<std::pair<const char*, std::function<void(Moniteur*, int)>>> cases = {
      {"pause", [](Moniteur* m, int i) { QTest::mouseClick(m->PAUSE[0], Qt::LeftButton); (void)i; }},
      {"slider", [](Moniteur* m, int i) { m->SCROLL_COMM_TIMEOUT->setValue(i % 2 ? 5 : 1); }},
  };
  for (const auto& [name, toggle] : cases) {
    start();
    connectApp();
    const std::string data = testPattern(1 << 20, 8);
    Stream stream(device.master(), app->fd(), data, 100);
    for (int i = 0; i < 1000 && !stream.done(); ++i) {
      toggle(mon, i);
      QTest::qWait(2);
    }
    if (mon->PAUSE[0]->isChecked()) QTest::mouseClick(mon->PAUSE[0], Qt::LeftButton);
    mon->SCROLL_COMM_TIMEOUT->setValue(1);
    const std::string got = stream.finish();
    EXPECT_EQ(got.size(), data.size()) << name;
    EXPECT_TRUE(got == data) << name;
    app.reset();
  }
}

TEST_F(Bridge, StoppingTheCaptureRecordsWhatAlreadyPassed) {
  start();
  connectApp();
  mon->CAPTURE->setText("last");
  mon->BOUT_CAPTURE_Click();
  ASSERT_TRUE(device.write("OK\r\n"));
  ASSERT_EQ(app->read(4, 1000), "OK\r\n");
  // Forwarded already; stopped before the screen had its turn.
  mon->BOUT_CAPTURE_Click();
  const auto lines = fileLines(readFile(folder.file("last.LOG")));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "RX:OK[13][10]");
}

TEST_F(Bridge, TimeStampsTellWhenTheBytesPassedNotWhenTheyWereShown) {
  start();
  connectApp();
  if (!mon->SW_TIMESTAMP->isChecked()) QTest::mouseClick(mon->SW_TIMESTAMP, Qt::LeftButton);
  ASSERT_TRUE(mon->SW_TIMESTAMP->isChecked());
  ASSERT_TRUE(device.write("A"));
  ASSERT_EQ(app->read(1, 1000), "A");
  // The window gets no turn meanwhile; the bytes still pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(app->write("B"));
  ASSERT_EQ(device.read(1, 1000), "B");
  ASSERT_TRUE(QTest::qWaitFor([&] { const std::string t = mon->ECRALL->text(); return !t.empty() && t.back() == 'B'; }, 1000));
  const std::string text = mon->ECRALL->text();
  const size_t open = text.rfind('[');
  ASSERT_TRUE(open != std::string::npos && open > text.find('A')) << text;
  const double elapsed = std::atof(text.substr(open + 1, text.size() - open - 3).c_str());
  EXPECT_GE(elapsed, 0.5) << text;
  EXPECT_LT(elapsed, 1.5) << text;
}

TEST_F(Bridge, AFloodIsRecordedInPiecesOfOneRead) {
  // Reads that wait together to be recorded are merged, but no further than
  // one read of the line discipline: chunks stay within the display's reach.
  start();
  connectApp();
  mon->CAPTURE->setText("flood");
  mon->BOUT_CAPTURE_Click();
  const std::string data(40 << 10, 'A');
  Stream stream(device.master(), app->fd(), data, 0);
  // The window gets no turn while the flood passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(stream.finish() == data);
  mon->BOUT_CAPTURE_Click();
  size_t total = 0, longest = 0, records = 0;
  for (const std::string& line : fileLines(readFile(folder.file("flood.LOG")))) {
    if (line.rfind("RX:", 0) != 0) continue;
    // The bytes, without a time stamp that may lead the record.
    const size_t bytes = size_t(std::count(line.begin(), line.end(), 'A'));
    ++records;
    total += bytes;
    longest = std::max(longest, bytes);
  }
  EXPECT_EQ(total, data.size());
  EXPECT_LE(longest, size_t(4096));
  EXPECT_GE(records, data.size() / 4096);
}

TEST_F(Bridge, WhatPassedBeforeAnActionIsRecordedAsItWasThen) {
  // A byte that passed is recorded a moment later; an action taken
  // meanwhile must find it recorded already, as if it had been at once.
  struct Case {
    const char* name;
    std::function<void(VAZEDEV*, Moniteur*)> act;
    const char* display;  // what the display shows afterwards
    bool captured;        // whether a capture started by the action has it
  };
  const Case cases[] = {
      {"table change", [](VAZEDEV* top, Moniteur*) { top->SET_MEMONIC(13, "<CR>"); }, "[13]", false},
      {"double click", [](VAZEDEV*, Moniteur* mon) { emit mon->ECRALL->doubleClicked(); }, "", false},
      {"clear monitor", [](VAZEDEV*, Moniteur* mon) { mon->FLUSH_ALL_Click(); }, "", false},
      {"capture start", [](VAZEDEV*, Moniteur* mon) { mon->BOUT_CAPTURE_Click(); }, "[13]", false},
  };
  for (const Case& c : cases) {
    start();
    connectApp();
    mon->CAPTURE->setText("before");
    ASSERT_TRUE(device.write("\r"));
    ASSERT_EQ(app->read(1, 1000), "\r") << c.name;
    c.act(top.get(), mon);  // no turn of the event loop since the byte passed
    QTest::qWait(100);
    EXPECT_EQ(mon->ECRALL->text(), c.display) << c.name;
    if (top->globals().CAPTURE_ON) {
      mon->BOUT_CAPTURE_Click();
      const std::string file = readFile(folder.file("before.LOG"));
      EXPECT_EQ(file.find("RX:") != std::string::npos, c.captured) << c.name << "\n" << file;
    }
    app.reset();
  }
}
