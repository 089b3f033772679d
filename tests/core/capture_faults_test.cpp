// Captures against what a file system can throw at them: a disk that fills
// up and frees again, and names under which something else than a regular
// file stands (a link leading out of the folder, a FIFO, a socket).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "core/capture.h"
#include "core/engine.h"

#include <QTest>
#include "core/recorder.h"
#include "support/files.h"
#include "support/pty_fixture.h"

using namespace msm;
using msmtest::ScratchFolder;
using msmtest::readFile;
using msmtest::writeFile;

namespace {

const QDateTime kStart(QDate(2024, 3, 5), QTime(14, 2, 37));
const QDateTime kEnd(QDate(2024, 3, 5), QTime(14, 3, 10));
const std::string kDashes = "------------------------------------------------\r\n";
const std::string kHeader = "CONFIG: 9600,N,8,1\r\n  DATE: 05/03/2024  TIME: 14:02:37\r\n" + kDashes;
const std::string kClosing = "[END CAPTURE] DATE: 05/03/2024  TIME: 14:03:10\r\n" + kDashes;

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t kindAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Chunk number seq: its own length, so that a cut can fall anywhere in one.
std::string chunkText(int seq, size_t padding = 0) {
  return "#" + std::to_string(seq) + ":" +
         std::string(20 + size_t(seq) % 53 + padding, char('a' + seq % 26)) + ";";
}

// A line that tells of records the capture dropped.
struct GapLine {
  uint64_t records = 0;
  uint64_t bytes = 0;
  std::string from, to, reason;
  size_t afterRecords = 0;  // how many records came before it
};

// The numbers of the records in a capture's body, checking that each is
// whole; problem tells what is wrong with the body, if anything. Lines that
// tell of dropped records go into gaps, when given.
std::vector<int> recordsIn(std::string_view body, bool plain, size_t padding, std::string* problem,
                           std::vector<GapLine>* gaps = nullptr) {
  static const std::regex gapLine(
      R"(\[NOT CAPTURED\] (\d+) records \((\d+) bytes\) from (\d\d:\d\d:\d\d\.\d\d\d) to (\d\d:\d\d:\d\d\.\d\d\d): ([^\r\n]+)\r\n)");
  std::vector<int> seqs;
  size_t pos = 0;
  while (pos < body.size()) {
    const std::string_view rest = body.substr(pos);
    std::match_results<std::string_view::const_iterator> gap;
    if (gaps && std::regex_search(rest.begin(), rest.end(), gap, gapLine, std::regex_constants::match_continuous)) {
      gaps->push_back({std::stoull(gap[1]), std::stoull(gap[2]), gap[3], gap[4], gap[5], seqs.size()});
      pos += size_t(gap.length(0));
      continue;
    }
    const std::string label = plain ? "" : "RX:";
    if (body.compare(pos, label.size(), label) != 0 || pos + label.size() >= body.size() ||
        body[pos + label.size()] != '#') {
      *problem = "no record at byte " + std::to_string(pos);
      return seqs;
    }
    const int seq = std::atoi(std::string(body.substr(pos + label.size() + 1, 12)).c_str());
    const std::string record = label + chunkText(seq, padding) + (plain ? "" : "\r\n");
    if (body.compare(pos, record.size(), record) != 0) {
      *problem = "record " + std::to_string(seq) + " is not whole at byte " + std::to_string(pos);
      return seqs;
    }
    seqs.push_back(seq);
    pos += record.size();
  }
  return seqs;
}

// What the capture told its owner, as the owner's thread would see it.
struct Told {
  std::mutex mutex;
  std::vector<CaptureFailure> news;
  std::function<void(const CaptureFailure&)> handler() {
    return [this](const CaptureFailure& f) {
      std::lock_guard<std::mutex> lock(mutex);
      news.push_back(f);
    };
  }
  std::vector<CaptureFailure> all() {
    std::lock_guard<std::mutex> lock(mutex);
    return news;
  }
};

// A disk that fills up and frees again under a capture's folder.
class Disk {
 public:
  virtual ~Disk() = default;
  virtual const std::string& folder() const = 0;
  virtual void attach(CaptureStream&) {}
  virtual void fill() = 0;
  virtual void free() = 0;
};

// A small tmpfs of its own, mounted in a mount namespace private to this
// thread, so nobody else sees it. Needs the right to mount (root in CI).
class TmpfsDisk : public Disk {
 public:
  static std::unique_ptr<TmpfsDisk> mount(const std::string& size, std::string* whyNot) {
    static const std::string cannot = privateNamespace();
    if (!cannot.empty()) {
      *whyNot = cannot;
      return nullptr;
    }
    auto disk = std::unique_ptr<TmpfsDisk>(new TmpfsDisk);
    if (::mount("msm-full-disk", disk->folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                ("size=" + size).c_str()) != 0) {
      *whyNot = std::string("mounting a tmpfs: ") + std::strerror(errno);
      return nullptr;
    }
    disk->mounted_ = true;
    return disk;
  }
  ~TmpfsDisk() override {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  const std::string& folder() const override { return folder_; }
  void fill() override {
    const int fd = ::open((folder_ + "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int err = errno;
    ::close(fd);
    ASSERT_EQ(err, ENOSPC);
  }
  void free() override { ASSERT_EQ(::unlink((folder_ + "filler").c_str()), 0); }

 private:
  TmpfsDisk() : folder_(scratch_.file("disk/")) { ::mkdir(folder_.c_str(), 0755); }
  static std::string privateNamespace() {
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("a mount namespace of its own: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making the mounts private: ") + std::strerror(errno);
    return {};
  }
  ScratchFolder scratch_;
  std::string folder_;
  bool mounted_ = false;
};

// Where no tmpfs can be mounted: the capture's write call takes what a
// nearly full disk would (a few hundred bytes, then ENOSPC). The file, the
// cutting back and the retries are the real ones.
class SeamDisk : public Disk {
 public:
  const std::string& folder() const override { return scratch_.path(); }
  void attach(CaptureStream& capture) override {
    capture.setWriteCall([room = room_](int fd, const void* bytes, size_t size) -> ssize_t {
      const long long left = room->load();
      if (left < 0) return ::write(fd, bytes, size);
      if (left == 0) {
        errno = ENOSPC;
        return -1;
      }
      const ssize_t n = ::write(fd, bytes, std::min(size, size_t(left)));
      if (n > 0) *room -= n;
      return n;
    });
  }
  void fill() override { *room_ = 300; }
  void free() override { *room_ = -1; }

 private:
  ScratchFolder scratch_;
  std::shared_ptr<std::atomic<long long>> room_ = std::make_shared<std::atomic<long long>>(-1);
};

enum class DiskKind { Tmpfs, Seam };

std::unique_ptr<Disk> makeDisk(DiskKind kind, std::string* whyNot, const std::string& size = "64k") {
  if (kind == DiskKind::Seam) return std::make_unique<SeamDisk>();
  return TmpfsDisk::mount(size, whyNot);
}

const char* kindName(DiskKind kind) { return kind == DiskKind::Tmpfs ? "tmpfs" : "failing write call"; }

struct Capturing {
  Capturing(Disk& d, bool plain) : disk(d), plain(plain), name(plain ? "full[PLAIN]" : "full") {
    disk.attach(capture);
    capture.setFailureHandler(told.handler());
  }
  void start() {
    std::string error;
    ASSERT_TRUE(capture.start(disk.folder(), name, "9600,N,8,1", kStart, &error)) << error;
  }
  // Chunks as the engine hands them over; the forwarding thread must never
  // wait for the disk, full or not.
  void send(int count, size_t padding = 0) {
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(capture.writeChunk(Direction::ToApplication, "", chunkText(sent++, padding), table, plain));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  }
  void commit() {
    std::string error;
    EXPECT_TRUE(capture.commit(disk.folder(), name, &error)) << error;
    capture.sync();
  }
  std::string path() const { return CaptureStream::capturePath(disk.folder(), name); }
  // The records in the file, each checked whole; the header (normal mode)
  // and, when closed, the closing lines around them.
  std::vector<int> recordsOnDisk(bool closed, size_t padding = 0, std::vector<GapLine>* gaps = nullptr) {
    std::string body = readFile(path());
    if (!plain) {
      EXPECT_EQ(body.substr(0, kHeader.size()), kHeader);
      body.erase(0, kHeader.size());
    }
    if (closed) {
      EXPECT_GE(body.size(), kClosing.size());
      EXPECT_EQ(body.substr(body.size() - std::min(body.size(), kClosing.size())), kClosing);
      body.resize(body.size() - std::min(body.size(), kClosing.size()));
    }
    std::string problem;
    std::vector<int> seqs = recordsIn(body, plain, padding, &problem, gaps);
    EXPECT_EQ(problem, "");
    return seqs;
  }

  Disk& disk;
  bool plain;
  std::string name;
  CaptureStream capture;
  Told told;
  std::shared_ptr<const RenderTable> table = std::make_shared<RenderTable>(CarTable{});
  int sent = 0;
};

std::vector<int> upTo(int n) {
  std::vector<int> seqs;
  for (int i = 0; i < n; ++i) seqs.push_back(i);
  return seqs;
}

}  // namespace

TEST(CaptureFullDisk, RecordsStayWholeAndTheCaptureResumesWhenSpaceReturns) {
  for (DiskKind kind : {DiskKind::Tmpfs, DiskKind::Seam}) {
    for (bool plain : {false, true}) {
      SCOPED_TRACE(std::string(kindName(kind)) + (plain ? ", plain" : ", normal"));
      std::string whyNot;
      std::unique_ptr<Disk> disk = makeDisk(kind, &whyNot);
      if (!disk) {
        std::cout << "[ SKIPPED  ] the tmpfs row: cannot have " << whyNot << "\n";
        continue;
      }
      Capturing c(*disk, plain);
      c.start();
      c.send(20);
      c.commit();
      EXPECT_FALSE(c.capture.lastFailure().has_value());

      // The disk fills up under a commit of a hundred records.
      disk->fill();
      c.send(100);
      c.commit();
      const std::optional<CaptureFailure> failure = c.capture.lastFailure();
      ASSERT_TRUE(failure.has_value());
      EXPECT_TRUE(failure->failing);
      EXPECT_EQ(failure->reason, std::strerror(ENOSPC));
      EXPECT_EQ(failure->path, c.path());
      ASSERT_EQ(c.told.all().size(), 1u);
      EXPECT_TRUE(c.told.all()[0].failing);
      EXPECT_EQ(c.told.all()[0].reason, std::strerror(ENOSPC));
      // Only whole records are in the file, in order, none skipped.
      const std::vector<int> atFailure = c.recordsOnDisk(false);
      EXPECT_GE(atFailure.size(), 20u);
      EXPECT_LT(atFailure.size(), 120u);
      EXPECT_EQ(atFailure, upTo(int(atFailure.size())));

      // Still full: the records wait, and the owner is not told twice.
      c.send(50);
      c.commit();
      EXPECT_EQ(c.told.all().size(), 1u);
      EXPECT_EQ(c.recordsOnDisk(false), atFailure);

      // Space returns: the next commit puts everything in, in order.
      disk->free();
      c.commit();
      ASSERT_EQ(c.told.all().size(), 2u);
      EXPECT_FALSE(c.told.all()[1].failing);
      EXPECT_EQ(c.told.all()[1].lostRecords, 0u);
      EXPECT_FALSE(c.capture.lastFailure()->failing);
      c.send(10);
      c.capture.close(kEnd);
      EXPECT_EQ(c.recordsOnDisk(true), upTo(180));
    }
  }
}

// An outage longer than the records that may wait: the later ones are lost
// and counted, the file still holds only whole records in order, and a line
// where they are missing says how many and why.
TEST(CaptureFullDisk, ALongOutageLosesCountedRecordsOnly) {
  for (DiskKind kind : {DiskKind::Tmpfs, DiskKind::Seam}) {
    SCOPED_TRACE(kindName(kind));
    std::string whyNot;
    // Room for all that waited once space returns.
    std::unique_ptr<Disk> disk = makeDisk(kind, &whyNot, "48m");
    if (!disk) {
      std::cout << "[ SKIPPED  ] the tmpfs row: cannot have " << whyNot << "\n";
      continue;
    }
    constexpr size_t kPadding = 1000;
    Capturing c(*disk, false);
    c.start();
    c.commit();
    disk->fill();
    // About 1.5 times the backlog, handed over between commits.
    const int outage = int(kCaptureBacklog * 3 / 2 / (kPadding + 50));
    for (int done = 0; done < outage; done += 500) {
      c.send(500, kPadding);
      c.commit();
    }
    const uint64_t lostWhileFull = c.capture.lastFailure()->lostRecords;
    EXPECT_GT(lostWhileFull, 0u);
    EXPECT_LE(c.capture.heldBytes(), kCaptureBacklog + 4096);
    disk->free();
    c.commit();
    c.send(5, kPadding);
    c.capture.close(kEnd);

    std::vector<GapLine> gaps;
    const std::vector<int> onDisk = c.recordsOnDisk(true, kPadding, &gaps);
    EXPECT_EQ(onDisk.size() + lostWhileFull, size_t(c.sent));
    EXPECT_TRUE(std::is_sorted(onDisk.begin(), onDisk.end()));
    EXPECT_EQ(onDisk.back(), c.sent - 1);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].records, lostWhileFull);
    EXPECT_EQ(gaps[0].reason, std::strerror(ENOSPC));
    // The line stands where the records are missing.
    ASSERT_LT(gaps[0].afterRecords, onDisk.size());
    EXPECT_EQ(uint64_t(onDisk[gaps[0].afterRecords] - onDisk[gaps[0].afterRecords - 1] - 1), lostWhileFull);
    const std::vector<CaptureFailure> told = c.told.all();
    ASSERT_GE(told.size(), 2u);
    EXPECT_TRUE(told.front().failing);
    EXPECT_FALSE(told.back().failing);
    EXPECT_EQ(told.back().lostRecords, lostWhileFull);
  }
}

// A file written more slowly than the traffic comes (a stalled network
// mount, an SD card): what waits stays within the bound, whole records are
// dropped rather than the memory growing, the owner is told while it lasts,
// and a line in the file says how many records are missing, between which
// times and why.
TEST(CaptureSlowFile, DropsWholeRecordsAtTheBoundAndSaysSoInTheFile) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "normal");
    ScratchFolder folder;
    constexpr size_t kBound = 256 * 1024;
    constexpr size_t kPadding = 1000;
    CaptureStream capture(kBound);
    // About 2 MB a second while slow.
    auto slow = std::make_shared<std::atomic<bool>>(true);
    capture.setWriteCall([slow](int fd, const void* bytes, size_t size) -> ssize_t {
      if (*slow) {
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        size = std::min<size_t>(size, 16384);
      }
      return ::write(fd, bytes, size);
    });
    int ticks = 0;
    capture.setClock([&ticks] { return kStart.addMSecs(10 * ticks++); });
    Told told;
    capture.setFailureHandler(told.handler());
    const std::string name = plain ? "slow[PLAIN]" : "slow";
    ASSERT_TRUE(capture.start(folder.path(), name, "9600,N,8,1", kStart, nullptr));
    const auto table = std::make_shared<RenderTable>(CarTable{});

    // Four times the bound, handed over at once as a flood would, never
    // waiting for the file.
    int sent = 0;
    size_t most = 0;
    const auto began = std::chrono::steady_clock::now();
    for (; sent < int(4 * kBound / kPadding); ++sent) {
      ASSERT_TRUE(capture.writeChunk(Direction::ToApplication, "", chunkText(sent, kPadding), table, plain));
      most = std::max(most, capture.heldBytes());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_LE(most, kBound + 2 * (kPadding + 200));
    ASSERT_TRUE(capture.lastFailure().has_value());
    EXPECT_TRUE(capture.lastFailure()->failing) << "records are being dropped";
    EXPECT_EQ(capture.lastFailure()->reason, kCaptureBehind);
    const uint64_t lost = capture.lastFailure()->lostRecords;
    EXPECT_GT(lost, 0u);

    // The file catches up; the next record ends the gap.
    *slow = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.heldBytes() <= kBound / 2; }, 20000));
    ASSERT_TRUE(capture.writeChunk(Direction::ToApplication, "", chunkText(sent++, kPadding), table, plain));
    capture.close(kEnd);
    EXPECT_EQ(capture.heldBytes(), 0u);

    std::string body = readFile(CaptureStream::capturePath(folder.path(), name));
    if (!plain) {
      ASSERT_EQ(body.substr(0, kHeader.size()), kHeader);
      body.erase(0, kHeader.size());
    }
    ASSERT_GE(body.size(), kClosing.size());
    EXPECT_EQ(body.substr(body.size() - kClosing.size()), kClosing);
    body.resize(body.size() - kClosing.size());
    std::string problem;
    std::vector<GapLine> gaps;
    const std::vector<int> onDisk = recordsIn(body, plain, kPadding, &problem, &gaps);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(onDisk.size() + lost, size_t(sent));
    EXPECT_TRUE(std::is_sorted(onDisk.begin(), onDisk.end()));
    EXPECT_EQ(onDisk.back(), sent - 1);
    // Each line where its records are missing, with their count and bytes.
    ASSERT_FALSE(gaps.empty());
    EXPECT_EQ(gaps[0].from, "14:02:37.000");
    uint64_t told_lost = 0;
    for (const GapLine& gap : gaps) {
      ASSERT_GT(gap.afterRecords, 0u);
      ASSERT_LT(gap.afterRecords, onDisk.size());
      const int first = onDisk[gap.afterRecords - 1] + 1, next = onDisk[gap.afterRecords];
      EXPECT_EQ(uint64_t(next - first), gap.records);
      uint64_t bytes = 0;
      for (int seq = first; seq < next; ++seq) bytes += chunkText(seq, kPadding).size();
      EXPECT_EQ(gap.bytes, bytes);
      EXPECT_LE(gap.from, gap.to);
      EXPECT_EQ(gap.reason, kCaptureBehind);
      told_lost += gap.records;
    }
    EXPECT_EQ(told_lost, lost);
    const std::vector<CaptureFailure> news = told.all();
    ASSERT_GE(news.size(), 2u);
    EXPECT_TRUE(news.front().failing);
    EXPECT_FALSE(news.back().failing);
    EXPECT_EQ(news.back().lostRecords, lost);
  }
}

// Stopped while the disk is full: what could not be written is lost and
// said so, and the file ends on a whole record.
TEST(CaptureFullDisk, StoppingWhileFullEndsOnAWholeRecord) {
  for (DiskKind kind : {DiskKind::Tmpfs, DiskKind::Seam}) {
    SCOPED_TRACE(kindName(kind));
    std::string whyNot;
    std::unique_ptr<Disk> disk = makeDisk(kind, &whyNot);
    if (!disk) {
      std::cout << "[ SKIPPED  ] the tmpfs row: cannot have " << whyNot << "\n";
      continue;
    }
    Capturing c(*disk, false);
    c.start();
    c.send(10);
    c.commit();
    disk->fill();
    c.send(200);
    c.capture.close(kEnd);
    const std::vector<int> onDisk = c.recordsOnDisk(false);
    EXPECT_EQ(onDisk, upTo(int(onDisk.size())));
    const std::optional<CaptureFailure> failure = c.capture.lastFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->failing);
    // The records not in the file, and the closing lines.
    EXPECT_EQ(failure->lostRecords, size_t(c.sent) - onDisk.size() + 1);
    EXPECT_EQ(c.told.all().back().lostRecords, failure->lostRecords);
    // A new capture starts with a clean slate.
    disk->free();
    ASSERT_TRUE(c.capture.start(disk->folder(), "again", "9600,N,8,1", kStart, nullptr));
    EXPECT_FALSE(c.capture.lastFailure().has_value());
    c.capture.close(kEnd);
  }
}

// Whatever stands under a capture's name, opening it never blocks and never
// writes anywhere but a regular file of the working folder.
TEST(CaptureNames, OnlyRegularFilesOfTheFolderAreWritten) {
  enum class Kind { Regular, LinkOut, DanglingLinkOut, Fifo, FifoWithReader, Folder, Socket };
  struct Case {
    const char* name;
    Kind kind;
    const char* normal;  // what a normal capture does: "" writes, else the refusal's reason
    const char* plain;   // the same for a plain capture and a commit to the name
  };
  const Case cases[] = {
      {"regular file", Kind::Regular, "", ""},
      {"link to a file outside", Kind::LinkOut, "", "it is a symbolic link; only a regular file is written"},
      {"dangling link outside", Kind::DanglingLinkOut, "",
       "it is a symbolic link; only a regular file is written"},
      {"FIFO", Kind::Fifo, "it is a FIFO, not a regular file", "it is a FIFO, not a regular file"},
      {"FIFO with a reader", Kind::FifoWithReader, "it is a FIFO, not a regular file",
       "it is a FIFO, not a regular file"},
      {"folder", Kind::Folder, "it is a folder, not a regular file", "it is a folder, not a regular file"},
      {"socket", Kind::Socket, "it is a socket, not a regular file", "it is a socket, not a regular file"},
  };
  enum class Way { Normal, Plain, Commit };
  for (const Case& c : cases) {
    for (Way way : {Way::Normal, Way::Plain, Way::Commit}) {
      const char* wayName = way == Way::Normal ? "normal" : way == Way::Plain ? "plain" : "commit";
      SCOPED_TRACE(std::string(c.name) + ", " + wayName);
      ScratchFolder folder, outside;
      const std::string victim = outside.file("victim");
      writeFile(victim, "precious");
      const std::string name = way == Way::Plain ? "x[PLAIN]" : "x";
      const std::string path = CaptureStream::capturePath(folder.path(), name);
      int reader = -1, server = -1;
      switch (c.kind) {
        case Kind::Regular:
          writeFile(path, "old ");
          break;
        case Kind::LinkOut:
          ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
          break;
        case Kind::DanglingLinkOut:
          ASSERT_EQ(::symlink(outside.file("created").c_str(), path.c_str()), 0);
          break;
        case Kind::Fifo:
        case Kind::FifoWithReader:
          ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
          if (c.kind == Kind::FifoWithReader)
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          break;
        case Kind::Folder:
          ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
          break;
        case Kind::Socket: {
          server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          ASSERT_LT(path.size(), sizeof address.sun_path);
          std::strcpy(address.sun_path, path.c_str());
          ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
          break;
        }
      }
      const mode_t kindBefore = kindAt(path);

      CaptureStream capture;
      std::string error;
      bool ok;
      if (way == Way::Commit) {
        ASSERT_TRUE(capture.start(folder.path(), "a", "9600,N,8,1", kStart, nullptr));
        capture.write("TX:1\r\n");
        ok = capture.commit(folder.path(), name, &error);
      } else {
        ok = capture.start(folder.path(), name, "9600,N,8,1", kStart, &error);
      }
      const std::string refusal = way == Way::Normal ? c.normal : c.plain;
      EXPECT_EQ(ok, refusal.empty()) << error;
      if (!refusal.empty()) {
        EXPECT_EQ(error, "Cannot open " + path + ": " + refusal);
        EXPECT_EQ(kindAt(path), kindBefore) << "what stood there is left as it was";
      }
      capture.write("RX:2\r\n");
      capture.close(kEnd);

      EXPECT_EQ(readFile(victim), "precious");
      EXPECT_FALSE(exists(outside.file("created")));
      if (refusal.empty()) {
        EXPECT_EQ(kindAt(path), mode_t(S_IFREG));
        const std::string expected = way == Way::Normal  ? kHeader + "RX:2\r\n" + kClosing
                                     : way == Way::Plain ? "old RX:2\r\n" + kClosing
                                                         : "old RX:2\r\n" + kClosing;
        EXPECT_EQ(readFile(path), expected);
      } else if (way == Way::Commit) {
        // The capture went on in the file it had.
        EXPECT_EQ(readFile(folder.file("a.LOG")), kHeader + "TX:1\r\nRX:2\r\n" + kClosing);
      }
      if (reader >= 0) ::close(reader);
      if (server >= 0) ::close(server);
    }
  }
}

// Through the engine, as the window shows it: the capture turns failing with
// the system's reason while the disk is full, and writes again once it is not.
TEST(CaptureOnAFullDisk, TheEngineTellsWhileWritesFail) {
  std::string whyNot;
  auto disk = TmpfsDisk::mount("64k", &whyNot);
  if (!disk) GTEST_SKIP() << "cannot have " << whyNot;
  msm::Engine engine;
  engine.setWorkingFolder(disk->folder());
  engine.setCaptureName("full");
  ASSERT_TRUE(engine.startCapture(nullptr));
  disk->fill();
  for (int i = 0; i < 64 && !engine.captureFailing(); ++i) {
    engine.inject(Direction::ToDevice, std::string(1024, 'x'));
    QTest::qWait(20);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine.captureFailing(); }, 3000));
  EXPECT_TRUE(engine.captureProblem().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
      << engine.captureProblem().toStdString();
  disk->free();
  engine.inject(Direction::ToDevice, "after");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.captureFailing(); }, 3000));
  engine.closeCapture();
  const std::string file = readFile(disk->folder() + "full.LOG");
  EXPECT_NE(file.find("TX:after\r\n"), std::string::npos);
}
