// The program without windows writing the conversation as pcap, read back
// by tshark: a Modbus RTU master on COM10 polls a slave on the device's pty
// through the bridge, and every poll must decode as one query and one
// response with a good CRC, from a file, after a kill, and from standard
// output.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QTest>
#include <fstream>
#include <string>
#include <vector>

#include "loopback_port.h"
#include "program_run.h"
#include "pty_fixture.h"

namespace {

using msmtest::ProgramRun;

// Modbus RTU's CRC-16, low byte first on the line.
std::string withCrc(std::string frame) {
  uint16_t crc = 0xFFFF;
  for (unsigned char c : frame) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  frame += char(crc & 0xFF);
  frame += char(crc >> 8);
  return frame;
}

// Read holding registers: unit 1, `count` registers from `address`.
std::string query(int address, int count) {
  return withCrc(std::string{1, 3, char(address >> 8), char(address), 0, char(count)});
}

// The slave's answer: the registers hold their own address times 3.
std::string response(const std::string& q) {
  const int address = (uint8_t(q[2]) << 8) | uint8_t(q[3]), count = uint8_t(q[5]);
  std::string frame{1, 3, char(2 * count)};
  for (int r = 0; r < count; ++r) {
    const int value = (address + r) * 3;
    frame += char(value >> 8);
    frame += char(value);
  }
  return withCrc(frame);
}

struct Decoded {
  int queries = 0, responses = 0, goodCrc = 0, other = 0;
  std::string text;
};

// tshark's reading of a pcap file, each frame decoded as Modbus RTU.
Decoded decode(const std::string& path) {
  QProcess tshark;
  tshark.start("tshark", {"-r", QString::fromStdString(path),
                          "-d", "rtacser.data,mbrtu",
                          "-o", "mbrtu.crc_verification:TRUE",
                          "-T", "fields",
                          "-E", "separator=|",
                          "-e", "rtacser.eventtype",
                          "-e", "mbrtu.crc16.status",
                          "-e", "_ws.malformed",
                          "-e", "_ws.expert.severity",
                          "-e", "_ws.col.Info"});
  Decoded d;
  if (!tshark.waitForFinished(60000) || tshark.exitCode() != 0) {
    d.text = "tshark failed: " + tshark.readAllStandardError().toStdString();
    d.other = -1;
    return d;
  }
  d.text = tshark.readAllStandardOutput().toStdString();
  size_t at = 0;
  for (size_t end; (end = d.text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = d.text.substr(at, end - at);
    std::vector<std::string> f;
    for (size_t from = 0;;) {
      const size_t bar = line.find('|', from);
      f.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    if (f.size() != 5 || !f[2].empty() || !f[3].empty()) {
      ++d.other;
      continue;
    }
    if (f[1] == "1") ++d.goodCrc;
    if (f[0] == "0x01" && f[4].find("Query: Unit:   1, Func:   3") != std::string::npos)
      ++d.queries;
    else if (f[0] == "0x02" && f[4].find("Response: Unit:   1, Func:   3") != std::string::npos)
      ++d.responses;
    else
      ++d.other;
  }
  return d;
}

class PcapRun : public ::testing::Test {
 protected:
  // The master and the slave write each frame in two pieces a moment apart;
  // on a busy machine that moment can stretch beyond 3.5 characters at
  // 9600 Bd, which would rightly cut the frame, so the gap is wider here.
  std::unique_ptr<ProgramRun> start(std::vector<std::string> extra) {
    const std::string listen = ":" + std::to_string(msmtest::freeLoopbackPort());
    std::vector<std::string> arguments{"--headless", "--folder", folder.path(), "--gap",
                                       "40",         "--listen", listen};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto run = std::make_unique<ProgramRun>(ProgramRun::Setup{arguments, folder.path(), true, {}, {}});
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return device.baud() == 9600 && ::access(folder.file("COM10").c_str(), F_OK) == 0; }, 20000))
        << run->err();
    return run;
  }

  // The master polls; the slave answers each query whole and CRC-checked.
  // Both write their frames in two pieces a millisecond apart, as a line
  // brings them.
  void poll(ProgramRun& run, int polls) {
    msmtest::PtyApp master(folder.file("COM10"));
    ASSERT_TRUE(master.isOpen());
    // The bridge opens the device again for the application that came; its
    // bytes wait meanwhile, and would pass late.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return run.err().find("virtual port: PORT OPEN") != std::string::npos; }, 10000))
        << run.err();
    for (int i = 0; i < polls; ++i) {
      const std::string q = query(0x10 * i, 1 + i % 4);
      ASSERT_TRUE(master.write(q.substr(0, 3)));
      QTest::qWait(1);
      ASSERT_TRUE(master.write(q.substr(3)));
      const std::string got = device.read(8, 10000);
      ASSERT_EQ(got, q) << "poll " << i;
      const std::string r = response(got);
      ASSERT_TRUE(device.write(r.substr(0, 4)));
      QTest::qWait(1);
      ASSERT_TRUE(device.write(r.substr(4)));
      ASSERT_EQ(master.read(r.size(), 10000), r) << "poll " << i;
      // The master's pause between polls, longer than the gap.
      QTest::qWait(60);
    }
  }

  msmtest::ScratchFolder folder;
  msmtest::PtyDevice device{folder.path(), 1};
};

TEST_F(PcapRun, EachPollDecodesAsOneQueryAndOneResponse) {
  const std::string path = folder.file("poll.pcap");
  auto run = start({"--pcap", path, "--capture", "poll"});
  poll(*run, 6);
  ::kill(pid_t(run->pid()), SIGTERM);
  ASSERT_TRUE(run->ended());
  EXPECT_EQ(run->exitCode(), 0) << run->err();
  const Decoded d = decode(path);
  EXPECT_EQ(d.queries, 6) << d.text;
  EXPECT_EQ(d.responses, 6) << d.text;
  EXPECT_EQ(d.goodCrc, 12) << d.text;
  EXPECT_EQ(d.other, 0) << d.text;
  EXPECT_NE(run->out().find("TX:"), std::string::npos) << "the records are printed as ever";
}

TEST_F(PcapRun, AKilledRunLeavesAFileThatReadsUpToItsLastCommit) {
  const std::string path = folder.file("killed.pcap");
  auto run = start({"--pcap", path});
  poll(*run, 4);
  // A commit comes within a second; the kill gives no chance to close.
  QTest::qWait(1500);
  ::kill(pid_t(run->pid()), SIGKILL);
  ASSERT_TRUE(run->ended());
  const Decoded d = decode(path);
  EXPECT_EQ(d.queries, 4) << d.text;
  EXPECT_EQ(d.responses, 4) << d.text;
  EXPECT_EQ(d.other, 0) << d.text;
}

TEST_F(PcapRun, ADashStreamsThePcapOnStandardOutputInsteadOfTheRecords) {
  auto run = start({"--pcap", "-"});
  poll(*run, 3);
  ::kill(pid_t(run->pid()), SIGTERM);
  ASSERT_TRUE(run->ended());
  EXPECT_EQ(run->exitCode(), 0) << run->err();
  const std::string out = run->out();
  ASSERT_GE(out.size(), 24u);
  EXPECT_EQ(out.substr(0, 4), std::string("\xd4\xc3\xb2\xa1", 4)) << "a pcap from its first byte";
  EXPECT_EQ(out.find("TX:"), std::string::npos) << "no text records among it";
  const std::string path = folder.file("stdout.pcap");
  std::ofstream(path, std::ios::binary) << out;
  const Decoded d = decode(path);
  EXPECT_EQ(d.queries, 3) << d.text;
  EXPECT_EQ(d.responses, 3) << d.text;
  EXPECT_EQ(d.other, 0) << d.text;
  EXPECT_NE(run->err().find("device port: PORT OPEN"), std::string::npos)
      << "notes still go to standard error";
}

TEST_F(PcapRun, AFileThatCannotBeWrittenEndsTheRunWithStatusOne) {
  ProgramRun run({{"--headless", "--folder", folder.path(), "--pcap", folder.file("no/such/folder.pcap")},
                  folder.path(),
                  true,
                  {},
                  {}});
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_NE(
      run.err().find("Cannot write " + folder.file("no/such/folder.pcap") + ": No such file or directory"),
      std::string::npos)
      << run.err();
}

}  // namespace
