// Table files that fight back: whatever stands under a table's name, loading
// costs bounded time and memory, never blocks, and tells a missing file from
// one that is there but cannot be read; saving never writes through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "support/files.h"
#include "support/pty_fixture.h"
#include "tables/presets.h"
#include "tables/table_file.h"
#include "util/atomic_file.h"

using namespace msm;
using namespace std::string_literals;
using msmtest::readFile;
using msmtest::writeFile;

namespace {

mode_t kindAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

long peakMemoryKiB() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Processor time this thread has had, the system's work for it included.
double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string tableBytes() {
  CarTable table;
  applyPreset(table, Preset::Ascii1);
  return tableFileBytes(table, PanelSettings{"19200", "E", "7", "2", "3"});
}

// The reading as the user "nobody" does it: root reads a file of mode 000.
TableFileRead readAsNobody(const std::string& path) {
  int link[2];
  if (::pipe2(link, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(link[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const TableFileRead read = readTableFile(path);
    const std::string report = std::to_string(int(read.status)) + "\n" + read.reason;
    const ssize_t written = ::write(link[1], report.data(), report.size());
    ::_exit(written == ssize_t(report.size()) ? 0 : 3);
  }
  ::close(link[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = ::read(link[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
  ::close(link[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  TableFileRead read;
  const size_t newline = report.find('\n');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos) {
    read.reason = "the child failed";
    return read;
  }
  read.status = TableFileStatus(std::stoi(report.substr(0, newline)));
  read.reason = report.substr(newline + 1);
  return read;
}

enum class Kind {
  Missing,
  Empty,
  Table,
  Garbage,
  HugeSparse,
  LinkToDevZero,
  DanglingLink,
  LinkToTableOutside,
  Fifo,
  Socket,
  Folder,
  ModeZero,
  HugeLine,
  HugeManyLines,
  FolderNotUtf8,
};

enum class Save { Replaces, Fails };

struct Case {
  const char* name;
  Kind kind;
  TableFileStatus status;
  const char* reason;  // Unreadable: the reason given
  size_t entries;      // Read: the entries read
  bool listed;         // among the table names of the folder
  Save save;           // what an explicit save does to it
};

}  // namespace

TEST(HostileTableFiles, LoadAndSaveWhateverStandsUnderTheName) {
  const std::string garbage = msmtest::testPattern(10000, 7);
  const Case cases[] = {
      {"missing", Kind::Missing, TableFileStatus::Missing, "", 0, false, Save::Replaces},
      {"empty", Kind::Empty, TableFileStatus::Read, "", 0, true, Save::Replaces},
      {"a table", Kind::Table, TableFileStatus::Read, "", 256, true, Save::Replaces},
      {"garbage", Kind::Garbage, TableFileStatus::Read, "", parseTableFile(garbage).entries.size(), true,
       Save::Replaces},
      {"20 GB sparse", Kind::HugeSparse, TableFileStatus::Read, "", 1, true, Save::Replaces},
      {"link to /dev/zero", Kind::LinkToDevZero, TableFileStatus::Unreadable,
       "it is a character device, not a regular file", 0, false, Save::Replaces},
      {"dangling link", Kind::DanglingLink, TableFileStatus::Unreadable, "it is a symbolic link to nothing",
       0, false, Save::Replaces},
      {"link to a table elsewhere", Kind::LinkToTableOutside, TableFileStatus::Read, "", 256, true,
       Save::Replaces},
      {"FIFO", Kind::Fifo, TableFileStatus::Unreadable, "it is a FIFO, not a regular file", 0, false,
       Save::Replaces},
      {"socket", Kind::Socket, TableFileStatus::Unreadable, "it is a socket, not a regular file", 0, false,
       Save::Replaces},
      {"folder", Kind::Folder, TableFileStatus::Unreadable, "it is a folder, not a regular file", 0, false,
       Save::Fails},
      {"mode 000, read by another user", Kind::ModeZero, TableFileStatus::Unreadable, "Permission denied", 0,
       true, Save::Replaces},
      {"100 MB on one line", Kind::HugeLine, TableFileStatus::Read, "", 1, true, Save::Replaces},
      {"100 MB of lines", Kind::HugeManyLines, TableFileStatus::Read, "", 256, true, Save::Replaces},
      {"folder name not UTF-8", Kind::FolderNotUtf8, TableFileStatus::Read, "", 256, true, Save::Replaces},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msmtest::ScratchFolder scratch, outside;
    std::string folder = scratch.path();
    if (c.kind == Kind::FolderNotUtf8) {
      folder += "caf\xE9 dir/";
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    const std::string path = tablePath(folder, "VAZEDEV");
    const std::string elsewhere = outside.file("SHARED.CFG");
    switch (c.kind) {
      case Kind::Missing:
        break;
      case Kind::Empty:
        writeFile(path, "");
        break;
      case Kind::Table:
      case Kind::FolderNotUtf8:
        writeFile(path, tableBytes());
        break;
      case Kind::Garbage:
        writeFile(path, garbage);
        break;
      case Kind::HugeSparse: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::ftruncate(fd, off_t(20) << 30), 0) << std::strerror(errno);
        ::close(fd);
        break;
      }
      case Kind::LinkToDevZero:
        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
        break;
      case Kind::DanglingLink:
        ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
        break;
      case Kind::LinkToTableOutside:
        writeFile(elsewhere, tableBytes());
        ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
        break;
      case Kind::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
      case Kind::Socket: {
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(server);  // the socket file stays
        break;
      }
      case Kind::Folder:
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        break;
      case Kind::ModeZero:
        writeFile(path, tableBytes());
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);  // the folder is not in the way
        break;
      case Kind::HugeLine:
      case Kind::HugeManyLines: {
        std::ofstream out(path, std::ios::binary);
        const std::string block = c.kind == Kind::HugeLine ? std::string(1 << 20, 'x') : [] {
          std::string lines;
          while (lines.size() < (1u << 20)) lines += "[a long entry of a table that never ends]\r\n";
          return lines;
        }();
        for (int i = 0; i < 100; ++i) out << block;
        break;
      }
    }

    // Loading.
    const long memoryBefore = peakMemoryKiB();
    const auto began = std::chrono::steady_clock::now();
    const double cpuBefore = threadCpuSeconds();
    // Root reads a file of mode 000, so root reads it as "nobody" instead.
    const TableFileRead read = c.kind == Kind::ModeZero && root ? readAsNobody(path) : readTableFile(path);
    const auto took = std::chrono::steady_clock::now() - began;
    // The work done, which other programs on a busy machine do not stretch;
    // the time it took only has to show that nothing blocked.
    EXPECT_LT(threadCpuSeconds() - cpuBefore, 3.0);
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_LT(peakMemoryKiB() - memoryBefore, 100 * 1024);
    EXPECT_EQ(read.status, c.status) << read.reason;
    EXPECT_EQ(read.reason, c.reason);
    EXPECT_EQ(read.contents.entries.size(), c.entries);
    for (const std::string& entry : read.contents.entries) EXPECT_LE(entry.size(), kTableLineLimit);
    if (c.kind == Kind::HugeSparse) {
      EXPECT_TRUE(read.contents.entries[0] == std::string(kTableLineLimit, '\0')) << "the first 64 KiB, NULs";
    }
    if (c.kind == Kind::HugeLine) {
      EXPECT_TRUE(read.contents.entries[0] == std::string(kTableLineLimit, 'x')) << "the first 64 KiB";
    }
    if (c.kind == Kind::Table || c.kind == Kind::LinkToTableOutside || c.kind == Kind::FolderNotUtf8) {
      EXPECT_EQ(read.contents.settings, (std::vector<std::string>{"19200", "E", "7", "2", "3"}));
    }
    if (c.kind == Kind::Garbage) {
      EXPECT_EQ(read.contents.entries, parseTableFile(garbage).entries);
      EXPECT_EQ(read.contents.settings, parseTableFile(garbage).settings);
    }

    // Listing.
    const std::vector<std::string> names = tableNames(folder);
    EXPECT_EQ(std::count(names.begin(), names.end(), "VAZEDEV"), c.listed ? 1 : 0);

    // Saving: the name's own entry is replaced, never a link's target.
    const std::string before = readFile(elsewhere);
    const std::string saved = tableBytes();
    std::string error;
    const bool ok = writeFileAtomic(path, saved, &error);
    EXPECT_EQ(ok, c.save == Save::Replaces) << error;
    if (c.save == Save::Replaces) {
      EXPECT_EQ(kindAt(path), mode_t(S_IFREG));
      EXPECT_EQ(readFile(path), saved);
    } else {
      EXPECT_EQ(error, std::strerror(EISDIR));
      EXPECT_EQ(kindAt(path), mode_t(S_IFDIR));
    }
    EXPECT_EQ(readFile(elsewhere), before);
    if (c.kind == Kind::DanglingLink) {
      EXPECT_EQ(kindAt(elsewhere), mode_t(0));
    }
    if (c.kind == Kind::FolderNotUtf8) {
      // Removed here: the scratch folder's own clean-up goes by decoded names.
      EXPECT_EQ(::unlink(path.c_str()), 0);
      EXPECT_EQ(::rmdir(folder.c_str()), 0);
    }
    ::chmod(folder.c_str(), 0700);
  }
}

// Lines of any length, cut at the bound wherever the reads fall: the pieces
// read as the whole, and the bytes past what a table can hold are not read.
TEST(HostileTableFiles, BoundsHoldWhereverTheReadsFall) {
  const std::string longLine(kTableLineLimit + 1000, 'L');
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<size_t> entrySizes;  // of the first entries
  };
  const Row rows[] = {
      {"line at the bound", std::string(kTableLineLimit, 'a') + "\r\nb", {kTableLineLimit, 1}},
      {"line past the bound", longLine + "\r\nb\r\n", {kTableLineLimit, 1}},
      {"CR LF past the bound", longLine + "\r" + "\nb", {kTableLineLimit, 1}},
      {"unended long last line", "a\n" + longLine, {1, kTableLineLimit}},
      {"long setting", std::string(256, '\n') + longLine + "\r\n", {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TableFileContents whole = parseTableFile(row.bytes);
    for (size_t i = 0; i < row.entrySizes.size(); ++i) {
      ASSERT_LT(i, whole.entries.size());
      EXPECT_EQ(whole.entries[i].size(), row.entrySizes[i]);
    }
    for (size_t piece : {size_t(1), size_t(2), size_t(4095), kTableLineLimit - 1, kTableLineLimit + 1}) {
      TableFileParser parser;
      for (size_t pos = 0; pos < row.bytes.size(); pos += piece)
        parser.feed(std::string_view(row.bytes).substr(pos, piece));
      const TableFileContents pieces = parser.finish();
      EXPECT_TRUE(pieces.entries == whole.entries) << "pieces of " << piece;
      EXPECT_TRUE(pieces.settings == whole.settings) << "pieces of " << piece;
    }
  }
  // The setting line past the bound is cut too.
  const TableFileContents longSetting = parseTableFile(std::string(256, '\n') + longLine + "\r\n");
  ASSERT_EQ(longSetting.settings.size(), 1u);
  EXPECT_EQ(longSetting.settings[0].size(), kTableLineLimit);

  // A file that is one endless line: once the bytes a table can hold are in,
  // the parser wants no more, and a last line after them is never seen.
  TableFileParser endless;
  const std::string block(1 << 20, 'z');
  size_t fed = 0;
  while (!endless.done() && fed < 2 * kTableFileLimit) {
    endless.feed(block);
    fed += block.size();
  }
  EXPECT_TRUE(endless.done());
  EXPECT_LT(fed, kTableFileLimit + block.size());
  endless.feed("\r\nlate\r\n");
  const TableFileContents endlessContents = endless.finish();
  ASSERT_EQ(endlessContents.entries.size(), 1u);
  EXPECT_TRUE(endlessContents.entries[0] == std::string(kTableLineLimit, 'z')) << "the first 64 KiB";
  EXPECT_TRUE(endlessContents.settings.empty());
}
