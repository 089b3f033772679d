// The pcap that Wireshark reads: its bytes, and its writer when the disk
// fails, when a reader stalls and when a reader goes away.
#include "core/pcap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <thread>

#include "support/files.h"
#include "support/pcap_records.h"

using namespace msm;
using namespace std::chrono;
using msmtest::readFile;

namespace {

const system_clock::time_point t0 = system_clock::time_point(seconds(1'700'000'000));

std::string records(int count, size_t size) {
  std::string out;
  for (int i = 0; i < count; ++i)
    appendPcapRecord(out, t0 + milliseconds(i), i % 2 ? SerialEvent::DataRx : SerialEvent::DataTx, 0,
                     std::string(size, char('a' + i % 26)));
  return out;
}

}  // namespace

TEST(Pcap, BytesAsWiresharkReadsThem) {
  const std::string header = pcapFileHeader();
  EXPECT_EQ(header, std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00"
                                "\x00\x00\x00\x00\x00\x00\x00\x00"
                                "\xff\xff\x00\x00\xfa\x00\x00\x00",
                                24));

  std::string out;
  appendPcapRecord(out, t0 + microseconds(123456), SerialEvent::DataTx, lines::rts | lines::dtr,
                   std::string("\x01\x03", 2));
  const std::string expected(
      "\x00\xf1\x53\x65"  // seconds, little-endian
      "\x40\xe2\x01\x00"  // microseconds
      "\x0e\x00\x00\x00"  // 14 bytes kept
      "\x0e\x00\x00\x00"  // of 14
      "\x65\x53\xf1\x00"  // the event's seconds, big-endian
      "\x00\x01\xe2\x40"  // and microseconds
      "\x01"              // DATA_TX_START
      "\x18"              // RTS and DTR
      "\x00\x00"          // footer
      "\x01\x03",
      30);
  EXPECT_EQ(out, expected);

  // More than a record holds is cut to what fits, the record stays whole.
  std::string longOne;
  appendPcapRecord(longOne, t0, SerialEvent::DataRx, 0, std::string(70000, 'x'));
  const auto parsed = msmtest::parsePcap(pcapFileHeader() + longOne);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].bytes.size(), 65535u - 12);
}

TEST(PcapWriter, AFileHoldsTheHeaderAndEveryRecordInOrder) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("a.pcap").toStdString();
  std::ofstream(path) << "an old file, replaced";
  PcapWriter writer;
  std::string error;
  ASSERT_TRUE(writer.startAt(path, false, &error)) << error;
  writer.write(records(3, 5), 3);
  writer.commit();
  writer.write(records(2, 1), 2);
  EXPECT_TRUE(writer.close());
  EXPECT_EQ(readFile(path), pcapFileHeader() + records(3, 5) + records(2, 1));
}

TEST(PcapWriter, AFailingDiskLeavesWholeRecordsAndCatchesUpWhenItHasRoom) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("full.pcap").toStdString();
  // The disk takes part of a write, then says it is full, until it has room.
  std::atomic<bool> full{false};
  // What the writer's thread tells; they outlive the writer.
  std::vector<PcapProblem> told;
  std::mutex toldMutex;
  PcapWriter writer;
  writer.setWriteCall([&](int fd, const void* bytes, size_t size) -> ssize_t {
    if (!full) return ::write(fd, bytes, size);
    if (size > 10) return ::write(fd, bytes, 10);
    errno = ENOSPC;
    return -1;
  });
  writer.setProblemHandler([&](const PcapProblem& p) {
    std::lock_guard<std::mutex> lock(toldMutex);
    told.push_back(p);
  });
  std::string error;
  ASSERT_TRUE(writer.startAt(path, false, &error)) << error;
  writer.write(records(2, 4), 2);
  writer.commit();
  // The header and the first two are on the disk once the commit is done.
  for (int i = 0; i < 2000 && readFile(path).size() < (pcapFileHeader() + records(2, 4)).size(); ++i)
    std::this_thread::sleep_for(milliseconds(10));

  full = true;
  writer.write(records(4, 30), 4);
  for (int i = 0; i < 2000; ++i) {
    std::lock_guard<std::mutex> lock(toldMutex);
    if (!told.empty()) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> lock(toldMutex);
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.back().failing);
    EXPECT_EQ(told.back().reason, std::strerror(ENOSPC));
  }
  EXPECT_EQ(readFile(path), pcapFileHeader() + records(2, 4)) << "what was cut is taken back";

  full = false;
  writer.commit();
  EXPECT_TRUE(writer.close());
  EXPECT_EQ(readFile(path), pcapFileHeader() + records(2, 4) + records(4, 30)) << "nothing lost, in order";
  std::lock_guard<std::mutex> lock(toldMutex);
  EXPECT_FALSE(told.back().failing) << "told once it works again";
  EXPECT_EQ(told.back().lostRecords, 0u);
}

TEST(PcapWriter, AReaderThatStallsLosesWholeRecordsAndIsToldWhere) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  PcapWriter writer;
  writer.startOn(pipeEnds[1]);
  // Far more than waits for a reader that reads nothing.
  const std::string batch = records(100, 1000);
  const int batches = int((kPcapBacklog * 2) / batch.size());
  for (int i = 0; i < batches; ++i) writer.write(batch, 100);
  // The reader wakes up: everything still waiting comes, then what follows
  // after a mark of the loss.
  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
  });
  std::this_thread::sleep_for(milliseconds(300));
  writer.write(records(1, 7), 1);
  EXPECT_TRUE(writer.close(seconds(10)));
  ::close(pipeEnds[1]);
  reader.join();
  ::close(pipeEnds[0]);

  const auto parsed = msmtest::parsePcap(got);
  size_t data = 0, lost = 0, lostAt = 0;
  for (size_t i = 0; i < parsed.size(); ++i) {
    if (parsed[i].event == SerialEvent::DataLost) {
      ++lost;
      lostAt = i;
    } else {
      ++data;
    }
  }
  EXPECT_EQ(lost, 1u);
  EXPECT_LT(data, size_t(batches) * 100 + 1) << "some were dropped";
  EXPECT_GT(data, kPcapBacklog / 1100) << "what fitted was kept";
  EXPECT_EQ(data % 100, 1u) << "whole batches only";
  EXPECT_EQ(lostAt, parsed.size() - 2) << "the mark stands where records are missing";
  EXPECT_EQ(parsed.back().bytes, std::string(7, 'a'));
}

TEST(PcapWriter, AReaderThatGoesAwayIsTold) {
  std::signal(SIGPIPE, SIG_IGN);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);
  std::atomic<int> closed{0};
  PcapWriter writer;
  writer.setClosedHandler([&] { ++closed; });
  writer.startOn(pipeEnds[1]);
  writer.write(records(1, 3), 1);
  for (int i = 0; i < 2000 && closed == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(closed, 1);
  writer.write(records(1, 3), 1);
  EXPECT_FALSE(writer.close());
  EXPECT_EQ(closed, 1);
  ::close(pipeEnds[1]);
}
