// What a run without windows prints, over real pipes: records arrive whole
// and in order, a reader that stops reading never holds up the one who
// prints, and one that goes away is told.
#include "app/output_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) readEnd = fds[0], writeEnd = fds[1];
    // A small pipe: the tests fill it quickly.
    ::fcntl(writeEnd, F_SETPIPE_SZ, 4096);
  }
  ~Pipe() {
    closeRead();
    if (writeEnd >= 0) ::close(writeEnd);
  }
  void closeRead() {
    if (readEnd >= 0) ::close(readEnd);
    readEnd = -1;
  }
  // Everything written so far, once nothing more comes for a moment.
  std::string readAvailable() {
    ::fcntl(readEnd, F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(readEnd, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, size_t(n));
        continue;
      }
      return out;
    }
  }
  // Bytes in the pipe, not read yet.
  int waiting() const {
    int n = 0;
    return ::ioctl(readEnd, FIONREAD, &n) == 0 ? n : -1;
  }
  int readEnd = -1;
  int writeEnd = -1;
};

class OutputWriterTest : public ::testing::Test {
 protected:
  // A reader that went away must come back as EPIPE, not end the tests.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  Pipe out, err;
};

TEST_F(OutputWriterTest, BatchesAndNotesArriveWholeAndInOrder) {
  msm::OutputWriter writer(out.writeEnd, err.writeEnd);
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string batch = "TX:" + std::to_string(i) + "\r\nRX:" + std::string(size_t(i), 'x') + "\r\n";
    ASSERT_TRUE(writer.print(batch, 2));
    expected += batch;
  }
  writer.note("note one\n");
  writer.note("note two\n");
  std::string got;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (got += out.readAvailable()).size() >= expected.size(); }, 5000));
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(writer.drain(1s));
  EXPECT_EQ(err.readAvailable(), "note one\nnote two\n");
  EXPECT_EQ(writer.dropped(), 0u);
}

TEST_F(OutputWriterTest, AStalledReaderCostsRecordsNotTime) {
  // Room for the pipe's 4 KiB and 16 KiB more.
  msm::OutputWriter writer(out.writeEnd, err.writeEnd, {}, 16384);
  const std::string batch(1000, 'r');
  std::string accepted;
  uint64_t refused = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    if (writer.print(batch, 3))
      accepted += batch;
    else
      refused += 3;
  }
  // Nobody read: the printing never waited for the pipe.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_GT(refused, 0u);
  EXPECT_LE(accepted.size(), size_t(16384 + 4096 + batch.size()));
  EXPECT_EQ(writer.dropped(), refused);
  EXPECT_FALSE(writer.drain(100ms)) << "nothing moves while nobody reads";

  // The reader comes back: all that was taken arrives, then the gap is told.
  std::string got;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (got += out.readAvailable()).size() >= accepted.size(); }, 5000));
  EXPECT_EQ(got, accepted);
  EXPECT_TRUE(writer.drain(1s));
  EXPECT_EQ(err.readAvailable(), "marlo-serial-monitor: " + std::to_string(refused) +
                                     " records were not printed: standard output was not read fast enough\n");

  // And the next batch goes again.
  EXPECT_TRUE(writer.print("TX:again\r\n", 1));
  ASSERT_TRUE(writer.drain(1s));
  EXPECT_EQ(out.readAvailable(), "TX:again\r\n");
}

TEST_F(OutputWriterTest, AReaderThatWentAwayIsToldOnce) {
  std::atomic<int> told{0};
  msm::OutputWriter* asked = nullptr;
  // The owner may ask the writer something when told: no lock is held then.
  msm::OutputWriter writer(out.writeEnd, err.writeEnd, [&] {
    ++told;
    EXPECT_EQ(asked->dropped(), 0u);
  });
  asked = &writer;
  out.closeRead();
  writer.print("TX:first\r\n", 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return told > 0; }, 5000));
  EXPECT_FALSE(writer.print("TX:second\r\n", 1));
  EXPECT_TRUE(writer.drain(1s));
  EXPECT_EQ(told, 1);
  // Going away is an end, not a failure to report.
  EXPECT_EQ(err.readAvailable(), "");
}

TEST_F(OutputWriterTest, AFailingOutputIsToldAndNotTriedAgain) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  bool closedCalled = false;
  {
    msm::OutputWriter writer(full, err.writeEnd, [&] { closedCalled = true; });
    writer.print("TX:lost\r\n", 1);
    EXPECT_TRUE(writer.drain(1s));
    EXPECT_FALSE(writer.print("TX:not tried\r\n", 1));
    EXPECT_TRUE(writer.drain(1s));
  }
  ::close(full);
  EXPECT_FALSE(closedCalled);
  EXPECT_EQ(err.readAvailable(),
            "marlo-serial-monitor: standard output: No space left on device: nothing more is printed\n");
}

TEST_F(OutputWriterTest, EndingWhileStuckDoesNotWait) {
  // The writer's thread outlives it, as it would outlive a real run: its
  // descriptors stay open for the rest of the process, so that their numbers
  // are not handed to the next test while the thread may still write there.
  Pipe stuck;
  const int stuckOut = ::dup(stuck.writeEnd), stuckErr = ::dup(err.writeEnd);
  ASSERT_GE(stuckOut, 0);
  ASSERT_GE(stuckErr, 0);
  const auto start = std::chrono::steady_clock::now();
  {
    msm::OutputWriter writer(stuckOut, stuckErr, [] { ADD_FAILURE() << "told after it ended"; });
    // More than the pipe holds, in one batch: the writer blocks in it.
    writer.print(std::string(64 * 1024, 'x'), 1);
    EXPECT_FALSE(writer.drain(200ms));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // The blocked write ends once the pipe's reader goes.
  stuck.closeRead();
}

// Standard output sent to a file in the working folder.
struct OutputFile {
  OutputFile() {
    char name[] = "/tmp/msm-output-XXXXXX";
    fd = ::mkstemp(name);
    path = name;
  }
  ~OutputFile() {
    ::close(fd);
    ::unlink(path.c_str());
  }
  std::string content() const {
    std::string all;
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[65536];
    for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
    ::close(in);
    return all;
  }
  int fd = -1;
  std::string path;
};

// What the engine hands over at once when the line floods: a few batches of
// several MiB each once rendered (binary bytes render at three to five
// characters each). A file takes them all, whatever the moment.
TEST_F(OutputWriterTest, AFileTakesAFloodsBurstWhole) {
  OutputFile file;
  msm::OutputWriter writer(file.fd, err.writeEnd);
  std::vector<std::string> burst(4);
  std::string expected;
  for (size_t i = 0; i < burst.size(); ++i) {
    for (int record = 0; burst[i].size() < (6u << 20); ++record)
      burst[i] += "RX:" + std::to_string(i) + "/" + std::to_string(record) + std::string(200, char('a' + i)) + "\r\n";
    expected += burst[i];
  }
  for (std::string& batch : burst) EXPECT_TRUE(writer.print(std::move(batch), 1));
  ASSERT_TRUE(writer.drain(5s));
  EXPECT_EQ(writer.dropped(), 0u);
  EXPECT_TRUE(file.content() == expected) << "the file holds " << file.content().size() << " bytes of "
                                          << expected.size();
  EXPECT_EQ(err.readAvailable(), "");
}

// A reader that stopped for good (a pipe nobody reads, a pager left
// waiting) is not kept a growing backlog: once standard output has taken
// nothing for a while, little more waits for it, and memory levels off.
TEST_F(OutputWriterTest, AReaderThatStoppedIsKeptLittle) {
  constexpr size_t kBatch = 48 * 1024;
  msm::OutputWriter writer(out.writeEnd, err.writeEnd, {}, 16u << 20, 300ms);
  // More than the pipe holds: the writer waits in it from now on.
  ASSERT_TRUE(writer.print(std::string(kBatch, 'a'), 1));
  // Just under the stalled bound, so taken however long the printing takes.
  size_t taken = 0;
  for (int i = 0; i < 20; ++i)
    if (writer.print(std::string(kBatch, 'b'), 1)) taken += kBatch;
  EXPECT_EQ(taken, 20 * kBatch);
  // Bytes in the pipe: the writer is in its write, which took nothing since.
  // Then longer than the stall.
  ASSERT_TRUE(QTest::qWaitFor([&] { return out.waiting() > 0; }, 10000));
  std::this_thread::sleep_for(500ms);
  // Stalled: a batch more would pass the stalled bound, though far from the
  // other one.
  taken = 0;
  uint64_t refused = 0;
  for (int i = 0; i < 200; ++i) {
    if (writer.print(std::string(kBatch, 'c'), 1))
      taken += kBatch;
    else
      ++refused;
  }
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(refused, 200u);
  // The reader comes back: what waited arrives, then the gap is told.
  const std::string expected = std::string(kBatch, 'a') + std::string(20 * kBatch, 'b');
  std::string got;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (got += out.readAvailable()).size() >= expected.size(); }, 20000));
  ASSERT_TRUE(writer.drain(5s));
  got += out.readAvailable();
  EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
  EXPECT_EQ(err.readAvailable(),
            "marlo-serial-monitor: 200 records were not printed: standard output was not read fast enough\n");
  // Moving again: what was written is no longer counted, the next batches go.
  taken = 0;
  for (int i = 0; i < 20; ++i)
    if (writer.print(std::string(kBatch, 'd'), 1)) taken += kBatch;
  EXPECT_EQ(taken, 20 * kBatch);
  // Read to the end, so that no write is left blocked in this test's pipe.
  got.clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return (got += out.readAvailable()).size() >= 20 * kBatch; }, 20000));
  ASSERT_TRUE(writer.drain(5s));
  EXPECT_TRUE(got + out.readAvailable() == std::string(20 * kBatch, 'd'));
}

// A run's notes (the ports' states) usually go to a log of their own: a
// reader of standard output that stopped must not silence them.
TEST_F(OutputWriterTest, StandardErrorElsewhereIsNotHeldUpByStandardOutput) {
  Pipe stuck;
  const int stuckOut = ::dup(stuck.writeEnd);
  ASSERT_GE(stuckOut, 0);
  bool drained = false;
  {
    msm::OutputWriter writer(stuckOut, err.writeEnd);
    // More than the pipe holds: the writer waits in it.
    ASSERT_TRUE(writer.print(std::string(64 * 1024, 'x'), 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.waiting() > 0; }, 10000));
    writer.note("device port: ERROR\n");
    writer.note("virtual port: PORT OPEN\n");
    std::string told;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (told += err.readAvailable()).size() >= 43; }, 10000));
    EXPECT_EQ(told, "device port: ERROR\nvirtual port: PORT OPEN\n");
    // The reader comes back: nothing was lost meanwhile.
    std::string got;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (got += stuck.readAvailable()).size() >= 64 * 1024; }, 20000));
    drained = writer.drain(5s);
    EXPECT_TRUE(drained);
    EXPECT_EQ(got, std::string(64 * 1024, 'x'));
  }
  // A writer left stuck keeps its descriptor (see EndingWhileStuckDoesNotWait).
  if (drained) ::close(stuckOut);
}

// Standard error that nobody reads, or that shares a stalled terminal with
// the records, keeps only so many lines; the rest are counted and told.
TEST_F(OutputWriterTest, LinesForAStalledStandardErrorAreBounded) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "standard error is standard output" : "standard error apart");
    Pipe stuck;
    const int stuckErr = ::dup(stuck.writeEnd);
    const int stuckOut = shared ? ::dup(stuck.writeEnd) : ::dup(out.writeEnd);
    ASSERT_GE(stuckErr, 0);
    ASSERT_GE(stuckOut, 0);
    bool drained = false;
    {
      msm::OutputWriter writer(stuckOut, stuckErr);
      const std::string line = "virtual port: PORT CLOSE (" + std::string(80, 'p') + ")\n";
      constexpr int kLines = 20000;  // several times the bound
      for (int i = 0; i < kLines; ++i) writer.note(line);
      // The reader comes back: some lines, then how many were not written.
      std::string got;
      const std::string told = " lines were not written: standard error was not read fast enough\n";
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            got += stuck.readAvailable();
            writer.drain(10ms);
            return got.find(told) != std::string::npos;
          },
          20000))
          << got.size() << " bytes read";
      drained = writer.drain(5s);
      EXPECT_TRUE(drained);
      got += stuck.readAvailable();
      size_t written = 0;
      for (size_t at = got.find(line); at != std::string::npos; at = got.find(line, at + line.size())) ++written;
      EXPECT_LT(written * line.size(), msm::kNoteBacklog);
      EXPECT_GT(written, 0u);
      std::smatch count;
      const std::string last = got.substr(got.rfind("marlo-serial-monitor: "));
      ASSERT_TRUE(std::regex_search(last, count, std::regex("([0-9]+) lines were not written")));
      EXPECT_EQ(written + std::stoul(count[1]), size_t(kLines));
    }
    if (drained) {
      ::close(stuckOut);
      ::close(stuckErr);
    }
  }
}

// Where records must still be dropped, the line on standard error gives the
// true reason: a file that takes everything it is given was read by nobody,
// it was only given more than it could take at once.
TEST_F(OutputWriterTest, DroppedRecordsAreToldWithTheTrueReason) {
  struct Row {
    const char* name;
    bool file;
    const char* reason;
  };
  const Row rows[] = {
      {"a file", true, "they came faster than standard output could take them"},
      {"a pipe nobody reads", false, "standard output was not read fast enough"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OutputFile file;
    Pipe pipe, errors;
    msm::OutputWriter writer(row.file ? file.fd : pipe.writeEnd, errors.writeEnd, {}, 64 * 1024);
    if (!row.file) {
      // More than the pipe holds: the writer waits in it, as for a reader
      // that stopped.
      ASSERT_TRUE(writer.print(std::string(48 * 1024, 'r'), 2));
      std::this_thread::sleep_for(600ms);
    }
    uint64_t refused = 0;
    for (int i = 0; i < 400; ++i)
      if (!writer.print(std::string(48 * 1024, 'r'), 2)) refused += 2;
    ASSERT_GT(refused, 0u);
    // The reader comes back; once all is written the gap is told. Standard
    // error is read meanwhile: a quick file leaves many short runs of
    // dropped records, more lines than its small pipe holds.
    std::string told;
    for (int i = 0; i < 400 && !writer.drain(20ms); ++i) {
      pipe.readAvailable();
      told += errors.readAvailable();
    }
    ASSERT_TRUE(writer.drain(1s));
    told += errors.readAvailable();
    // One line for each run of dropped records, each with the reason.
    const std::regex line("marlo-serial-monitor: ([0-9]+) records were not printed: (.*)\n");
    uint64_t toldRefused = 0;
    for (auto it = std::sregex_iterator(told.begin(), told.end(), line); it != std::sregex_iterator(); ++it) {
      EXPECT_EQ((*it)[2], row.reason);
      toldRefused += std::stoull((*it)[1]);
    }
    EXPECT_EQ(toldRefused, refused) << told;
  }
}

}  // namespace
