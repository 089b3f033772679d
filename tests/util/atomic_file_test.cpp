/*
 * Tests writeFileAtomic by writing into a fresh ScratchFolder, then checking the bytes on disk
 * with readFile and the folder's names with listing, so any leftover temporary file shows up as an
 * extra name. The cases cover creating and replacing a file byte for byte, failures caused by a
 * bad target path, and a write cut short by a lowered file size limit. In each failure the error
 * text must equal strerror of the expected errno, and whatever was there before must be unchanged.
 */
#include "util/atomic_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pty_fixture.h"

using namespace msm;
using namespace std::string_literals;
using msmtest::listing;
using msmtest::readFile;

namespace {

// The umask can only be read by setting it, so this sets 0, takes the old mask back, and restores
// it at once, leaving the process mask as it was.
mode_t umaskNow() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

}  // namespace

TEST(AtomicFile, CreatesAndReplacesByteExact) {
  msmtest::ScratchFolder folder;
  const std::string path = folder.file("T.CFG");
  // The s suffix keeps the embedded NUL and the bytes after it; built from a plain C string, the
  // text would end at the NUL.
  const std::string first = "first\r\n\0\x1A\xFF"s;
  // Preset so the next check proves that a successful write leaves the error text alone.
  std::string error = "untouched";
  ASSERT_TRUE(writeFileAtomic(path, first, &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(readFile(path), first);

  ASSERT_TRUE(writeFileAtomic(path, "second", &error));
  EXPECT_EQ(readFile(path), "second");
  ASSERT_TRUE(writeFileAtomic(path, "", &error));
  EXPECT_EQ(readFile(path), "");
  // After three writes only the target name remains, so a successful replace leaves no temporary
  // file behind.
  EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"T.CFG"});

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file gets the default creation mode 0666 less the umask; with a umask of 022 that is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~umaskNow());
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    std::string target;  // relative to the scratch folder
    int err;
  };
  // "DIR/" ends in a slash and so names only the folder; like "DIR", it must fail with EISDIR
  // rather than write anything.
  const Case cases[] = {
      {"folder missing", "nowhere/T.CFG", ENOENT},
      {"target is a folder", "DIR", EISDIR},
      {"path names only a folder", "DIR/", EISDIR},
  };
  for (const auto& c : cases) {
    msmtest::ScratchFolder folder;
    // A folder with a file inside exists in every case, so the checks below can prove that a
    // failed write neither replaced nor emptied it.
    ASSERT_EQ(mkdir(folder.file("DIR").c_str(), 0755), 0);
    std::ofstream(folder.file("DIR/inside"), std::ios::binary) << "kept";
    const auto before = listing(folder.path());

    std::string error;
    EXPECT_FALSE(writeFileAtomic(folder.file(c.target), "new bytes", &error)) << c.name;
    EXPECT_EQ(error, std::strerror(c.err)) << c.name;
    EXPECT_EQ(listing(folder.path()), before) << c.name;
    EXPECT_EQ(listing(folder.file("DIR")), std::vector<std::string>{"inside"}) << c.name;
    EXPECT_EQ(readFile(folder.file("DIR/inside")), "kept") << c.name;
  }
}

// A write that fails half way (the file size limit stands in for a full disk)
// must not touch the table already there.
TEST(AtomicFile, FailingWriteKeepsTheOldContents) {
  msmtest::ScratchFolder folder;
  const std::string path = folder.file("T.CFG");
  const std::string old(300, 'o');
  // A null error pointer is allowed; nothing is reported, only the result.
  ASSERT_TRUE(writeFileAtomic(path, old, nullptr));

  // The size limit is set below the 1000 bytes to be written. SIGXFSZ is ignored so the write
  // fails with EFBIG instead of the signal ending the process. Both are restored before any
  // expectation, so a failed check cannot leave the limit in place.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool ok = writeFileAtomic(path, std::string(1000, 'n'), &error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(error, std::strerror(EFBIG));
  // The 300 bytes written before the limit was lowered must still be intact.
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"T.CFG"});
  // No error text asked for: still a plain failure, no crash.
  EXPECT_FALSE(writeFileAtomic(folder.file("nowhere/T.CFG"), "x", nullptr));
}
