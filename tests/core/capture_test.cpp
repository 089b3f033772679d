/*
 * Tests CaptureStream, which writes serial traffic records to a ".LOG" file in a given folder. The
 * static helpers build the file path, the header, the closing block and the name check. The tests
 * then drive the order start, write, optional commit, and close. In normal mode start replaces any
 * old file and writes a header, and each record gets a direction prefix and CRLF. In plain mode,
 * marked by "[PLAIN]" in the name in any case, records run together onto the end of an existing
 * file. Writes go to a writer thread, so tests call sync or close before reading the file.
 */
#include "core/capture.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>
#include <future>
#include <thread>
#include <chrono>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/recorder.h"
#include "support/directions.h"
#include "support/files.h"
#include "support/pty_fixture.h"

using namespace msm;
using msmtest::kRx;
using msmtest::kTx;
using msmtest::ScratchFolder;
using msmtest::readFile;
using msmtest::writeFile;

namespace {

// Fixed clock readings for start and close, so the header and closing text can be compared byte
// for byte.
const QDateTime kStart(QDate(2024, 3, 5), QTime(14, 2, 37));
const QDateTime kEnd(QDate(2024, 3, 5), QTime(14, 3, 10));
// The rule ends every header and every closing block, and its width and CRLF must match what
// CaptureStream writes.
const std::string kDashes = "------------------------------------------------\r\n";

// True whenever stat succeeds, folders included, so it shows that a refused capture left nothing
// behind.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The header for kStart with config "9600,N,8,1" has the config line, then the date (day, month,
// four-digit year) and time, then the rule.
const std::string kHeader = "CONFIG: 9600,N,8,1\r\n  DATE: 05/03/2024  TIME: 14:02:37\r\n" + kDashes;
// Normal and plain captures both end with this block, though plain ones have no header.
const std::string kClosing = "[END CAPTURE] DATE: 05/03/2024  TIME: 14:03:10\r\n" + kDashes;

}  // namespace

TEST(CaptureText, PathHeaderAndClosing) {
  // The folder is joined as given, so it must carry its trailing slash, and brackets in the name
  // are kept.
  EXPECT_EQ(CaptureStream::capturePath("/w/", "test"), "/w/test.LOG");
  EXPECT_EQ(CaptureStream::capturePath("/w/", "raw[PLAIN]"), "/w/raw[PLAIN].LOG");
  EXPECT_EQ(CaptureStream::captureHeader("9600,N,8,1", kStart), kHeader);
  EXPECT_EQ(CaptureStream::captureClosing(kEnd), kClosing);
  // Two digits each, 24-hour clock, four-digit year.
  QDateTime late(QDate(987, 12, 31), QTime(23, 5, 9));
  // Year 987 prints as 0987, minute 5 as 05 and second 9 as 09.
  EXPECT_EQ(CaptureStream::captureClosing(late),
            "[END CAPTURE] DATE: 31/12/0987  TIME: 23:05:09\r\n" + kDashes);
  QDateTime early(QDate(2025, 1, 2), QTime(0, 0, 0));
  // An empty config still gives "CONFIG: " with its trailing blank, and midnight prints as
  // 00:00:00.
  EXPECT_EQ(CaptureStream::captureHeader("", early),
            "CONFIG: \r\n  DATE: 02/01/2025  TIME: 00:00:00\r\n" + kDashes);
}

// These rows show the rule: a name is refused when it is empty, holds a slash or holds a NUL. Dots
// and blanks pass, because without a slash they cannot leave the folder.
TEST(CaptureText, AllowedNames) {
  struct Case {
    const char* name;
    std::string text;
    bool allowed;
  };
  // The NUL row passes an explicit length of 12 so the string keeps its final NUL byte, which a
  // plain literal would drop.
  const Case cases[] = {
      {"plain name", "test", true},
      {"plain mode", "log[plain]", true},
      {"blanks", "  ", true},
      {"dots without a slash stay in the folder", "..", true},
      {"backslash is an ordinary character here", "a\\b", true},
      {"empty", "", false},
      {"parent folder", "../x", false},
      {"subfolder", "a/b", false},
      {"absolute", "/etc/x", false},
      {"NUL cuts the path short", std::string("VAZEDEV.CFG\0", 12), false},
  };
  // The case name goes into the failure message to identify the failing row.
  for (const auto& c : cases) EXPECT_EQ(CaptureStream::captureNameAllowed(c.text), c.allowed) << c.name;
}

TEST(Capture, NormalCaptureGivesTheExampleFile) {
  ScratchFolder folder;
  CaptureStream capture;
  std::string error;
  // start opens folder + name + ".LOG" and writes the header, and on failure the reason goes into
  // the error out-parameter.
  ASSERT_TRUE(capture.start(folder.path(), "test", "9600,N,8,1", kStart, &error)) << error;
  EXPECT_TRUE(capture.isOpen());
  EXPECT_EQ(capture.path(), folder.file("test.LOG"));
  // With plain false, captureRecord adds "TX:" or "RX:" in front and CRLF after, as the expected
  // file shows.
  EXPECT_TRUE(capture.write(captureRecord(kTx, "AT", false)));
  EXPECT_TRUE(capture.write(captureRecord(kRx, "OK", false)));
  // The file is read right after close with no sync, so close waits for queued records before
  // writing the closing block.
  capture.close(kEnd);
  EXPECT_FALSE(capture.isOpen());
  EXPECT_EQ(readFile(folder.file("test.LOG")), kHeader + "TX:AT\r\n" + "RX:OK\r\n" + kClosing);
}

// A name with "[PLAIN]" gets no header, no prefixes and no line ends, only the closing block at
// the end.
TEST(Capture, PlainCaptureRunsRecordsTogether) {
  ScratchFolder folder;
  CaptureStream capture;
  const std::string name = "raw[PLAIN]";
  // A null error pointer is accepted.
  ASSERT_TRUE(capture.start(folder.path(), name, "9600,N,8,1", kStart, nullptr));
  capture.write(captureRecord(kTx, "[.25]AT", isPlainCapture(name)));
  capture.write(captureRecord(kRx, "[1.5]OK", isPlainCapture(name)));
  capture.close(kEnd);
  EXPECT_EQ(readFile(folder.file(name + ".LOG")), "[.25]AT[1.5]OK" + kClosing);
}

// Normal mode truncates an old file, while plain mode appends to it. The lowercase "[plain]" shows
// the marker matches in any case.
TEST(Capture, NormalReplacesAnOldFilePlainContinuesIt) {
  ScratchFolder folder;
  writeFile(folder.file("test.LOG"), "old capture\r\n");
  writeFile(folder.file("raw[plain].LOG"), "old run");
  {
    CaptureStream capture;
    ASSERT_TRUE(capture.start(folder.path(), "test", "9600,N,8,1", kStart, nullptr));
    // write takes raw text, so these records come already formatted.
    capture.write("TX:AT\r\n");
    capture.close(kEnd);
  }
  {
    CaptureStream capture;
    ASSERT_TRUE(capture.start(folder.path(), "raw[plain]", "9600,N,8,1", kStart, nullptr));
    capture.write("AT");
    capture.close(kEnd);
  }
  EXPECT_EQ(readFile(folder.file("test.LOG")), kHeader + "TX:AT\r\n" + kClosing);
  EXPECT_EQ(readFile(folder.file("raw[plain].LOG")), "old runAT" + kClosing);

  // Stopping and starting again under the same name replaces the first file.
  CaptureStream again;
  // The new config in the new header shows that the old header, records and closing are all gone.
  ASSERT_TRUE(again.start(folder.path(), "test", "19200,E,7,2", kStart, nullptr));
  again.write("RX:second\r\n");
  again.close(kEnd);
  EXPECT_EQ(
      readFile(folder.file("test.LOG")),
      "CONFIG: 19200,E,7,2\r\n  DATE: 05/03/2024  TIME: 14:02:37\r\n" + kDashes + "RX:second\r\n" + kClosing);
}

// commit keeps the capture open and makes the records written so far reach the file.
TEST(Capture, CommitPutsRecordsOnDiskWhileRunning) {
  ScratchFolder folder;
  CaptureStream capture;
  ASSERT_TRUE(capture.start(folder.path(), "test", "9600,N,8,1", kStart, nullptr));
  capture.write("TX:AT\r\n");
  std::string error;
  EXPECT_TRUE(capture.commit(folder.path(), "test", &error)) << error;
  EXPECT_TRUE(capture.isOpen());
  capture.sync();  // the writing itself happens on the writer's thread
  // There is no closing yet, because commit adds no text of its own.
  EXPECT_EQ(readFile(folder.file("test.LOG")), kHeader + "TX:AT\r\n");
  // Committing again under the same name continues the same file.
  capture.write("RX:OK\r\n");
  // commitAt takes a full path. Naming the open file continues it, with no truncation and no
  // second header.
  EXPECT_TRUE(capture.commitAt(folder.file("test.LOG"), &error)) << error;
  capture.sync();
  EXPECT_EQ(readFile(folder.file("test.LOG")), kHeader + "TX:AT\r\nRX:OK\r\n");
  capture.close(kEnd);
  EXPECT_EQ(readFile(folder.file("test.LOG")), kHeader + "TX:AT\r\nRX:OK\r\n" + kClosing);
}

// Committing under a new name switches files. Earlier records stay in the old file, which gets no
// closing. Later records and the closing go to the new file, which gets no header.
TEST(Capture, RenamedCaptureFollowsTheNewName) {
  ScratchFolder folder;
  CaptureStream capture;
  ASSERT_TRUE(capture.start(folder.path(), "a", "9600,N,8,1", kStart, nullptr));
  capture.write("TX:1\r\n");
  std::string error;
  ASSERT_TRUE(capture.commit(folder.path(), "b", &error)) << error;
  EXPECT_EQ(capture.path(), folder.file("b.LOG"));
  capture.write("RX:2\r\n");
  capture.close(kEnd);
  EXPECT_EQ(readFile(folder.file("a.LOG")), kHeader + "TX:1\r\n");
  EXPECT_EQ(readFile(folder.file("b.LOG")), "RX:2\r\n" + kClosing);
}

// startAt takes a full path and the plain flag directly, without the name check, and both modes
// fail the same way.
TEST(Capture, FileThatCannotBeOpenedDoesNotStart) {
  ScratchFolder folder;
  // A folder named dir.LOG makes the "dir" capture path point at a folder.
  ASSERT_EQ(::mkdir(folder.file("dir.LOG").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string capture;
    bool plain;
    std::string reason;
  };
  // The error must hold both the reason (strerror text, or fixed wording for a folder) and the
  // path.
  const Case cases[] = {
      {"folder missing", "missing/x", false, std::strerror(ENOENT)},
      {"folder missing, plain", "missing/x[plain]", true, std::strerror(ENOENT)},
      {"path names a folder", "dir", false, "it is a folder, not a regular file"},
      {"path names a folder, plain", "dir", true, "it is a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    CaptureStream capture;
    std::string error;
    std::string path = CaptureStream::capturePath(folder.path(), c.capture);
    EXPECT_FALSE(capture.startAt(path, c.plain, "9600,N,8,1", kStart, &error)) << c.name;
    EXPECT_FALSE(capture.isOpen()) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
    // Nothing to write to and nothing to close.
    EXPECT_FALSE(capture.write("TX:AT\r\n")) << c.name;
    EXPECT_FALSE(capture.commitAt(path, nullptr)) << c.name;
    capture.close(kEnd);
  }
  // The attempt created no missing folder and left dir.LOG a folder.
  EXPECT_FALSE(exists(folder.file("missing")));
  struct stat st;
  ASSERT_EQ(::stat(folder.file("dir.LOG").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A failed commit keeps the stream open on its old file and path, and later writes go on landing
// there.
TEST(Capture, CommitToAnUnopenableNameKeepsTheOldFile) {
  ScratchFolder folder;
  ASSERT_EQ(::mkdir(folder.file("dir.LOG").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string next;
  };
  const Case cases[] = {
      {"new name is a folder", "dir"},
      {"new name refused", "../x"},
      {"new name in a missing folder", "missing/x"},
      {"name blanked", ""},
  };
  for (const auto& c : cases) {
    CaptureStream capture;
    ASSERT_TRUE(capture.start(folder.path(), "a", "9600,N,8,1", kStart, nullptr)) << c.name;
    capture.write("TX:1\r\n");
    std::string error;
    EXPECT_FALSE(capture.commit(folder.path(), c.next, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_TRUE(capture.isOpen()) << c.name;
    EXPECT_EQ(capture.path(), folder.file("a.LOG")) << c.name;
    // What came before the failed commit is on disk all the same.
    capture.sync();
    EXPECT_EQ(readFile(folder.file("a.LOG")), kHeader + "TX:1\r\n") << c.name;
    EXPECT_TRUE(capture.write("RX:2\r\n")) << c.name;
    // Committing back to the current name continues a.LOG, so the failed attempts left it whole.
    EXPECT_TRUE(capture.commit(folder.path(), "a", &error)) << c.name << ": " << error;
    capture.close(kEnd);
    EXPECT_EQ(readFile(folder.file("a.LOG")), kHeader + "TX:1\r\nRX:2\r\n" + kClosing) << c.name;
  }
  EXPECT_FALSE(exists(folder.path() + "../x.LOG"));
}

TEST(Capture, RefusedNamesDoNotStart) {
  ScratchFolder folder;
  // The folder a exists, so "a/b" fails only because the name is refused, not because its folder
  // is missing.
  ASSERT_EQ(::mkdir(folder.file("a").c_str(), 0755), 0);
  const std::string names[] = {"../x", "a/b", "", std::string("x\0y", 3)};
  for (const auto& name : names) {
    CaptureStream capture;
    std::string error;
    EXPECT_FALSE(capture.start(folder.path(), name, "9600,N,8,1", kStart, &error)) << name;
    EXPECT_FALSE(capture.isOpen()) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  EXPECT_FALSE(exists(folder.path() + "../x.LOG"));
  EXPECT_FALSE(exists(folder.file("a/b.LOG")));
  // No file named after the part before the NUL, and no ".LOG" from the empty name, was created.
  EXPECT_FALSE(exists(folder.file("x")));
  EXPECT_FALSE(exists(folder.file(".LOG")));
}

TEST(Capture, AStalledFileNeverHoldsUpTheCaller) {
  // A write that does not return stands in for a disk that stalls: the
  // writer blocks, the caller (the thread that forwards traffic) must not.
  ScratchFolder folder;
  // The promise is set only after the caller's work has been timed. A shared_future is used
  // because the lambda must be copyable and a plain future is move-only.
  std::promise<void> released;
  std::shared_future<void> stall(released.get_future());
  CaptureStream capture;
  // This is installed before start and has the signature of ::write, returning its result, so the
  // writer thread's writes pass through it.
  capture.setWriteCall([stall](int fd, const void* bytes, size_t size) {
    stall.wait();
    return ::write(fd, bytes, size);
  });
  ASSERT_TRUE(capture.start(folder.path(), "slow[PLAIN]", "9600,N,8,1", kStart, nullptr));

  std::string sent;
  const auto began = std::chrono::steady_clock::now();
  // 200 records of 10,000 bytes make 2,000,000 bytes, all queued while the writer is blocked, and
  // each write must still be accepted.
  for (int i = 0; i < 200; ++i) {
    std::string record(10000, char('a' + i % 26));
    ASSERT_TRUE(capture.write(record));
    sent += record;
  }
  std::string error;
  // commit must not wait on the stalled writer either.
  EXPECT_TRUE(capture.commit(folder.path(), "slow[PLAIN]", &error)) << error;
  // The "disk" never returns until released below, so a caller held up by
  // it would hang here; the bound only catches a caller that waits a while
  // at each record before going on, and leaves room for a busy machine.
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, std::chrono::seconds(10));

  // Now the "disk" catches up: everything arrives, in order, then the close.
  released.set_value();
  capture.close(kEnd);
  const std::string got = readFile(folder.file("slow[PLAIN].LOG"));
  // Only the sizes are printed on a mismatch, since the content is about 2 MB.
  EXPECT_TRUE(got == sent + kClosing) << got.size() << " of " << (sent + kClosing).size();
}
