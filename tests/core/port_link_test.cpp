// Who may take a port's name in the working folder: real files, links and
// locks in a scratch folder.
#include "core/port_link.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "support/pty_fixture.h"

using msm::PortLink;
using msmtest::ScratchFolder;

namespace {

// Returns the target a link names, or an empty string when readlink fails, as it does for a
// missing path or one that is not a link. readlink adds no terminating NUL, so the string is built
// from the returned length.
std::string readLink(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, size_t(n));
}

// Reads the whole file as raw bytes, keeping CR LF as written. A file that cannot be opened yields
// an empty string.
std::string fileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Names in the folder other than "." and "..", as a sorted set so that two snapshots compare
// directly. A folder that cannot be opened gives an empty set.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// The lock path comes from PortLink itself, so the test follows its naming; the entry checks below
// show it as ".COM10.lock" in the same folder.
std::string lockOf(const ScratchFolder& f, const std::string& name) {
  return PortLink::lockPathFor(f.path(), name);
}

}  // namespace

// Each case prepares a fresh folder, then claims COM10 in it. When a claim is allowed, publishing
// /dev/pts/99 must leave exactly the link and its lock, and release must empty the folder. When a
// claim is refused, the error must contain the given text, and the folder's entries and link
// target must be exactly as before the claim.
TEST(PortLink, WhatMayBeTakenOver) {
  struct Case {
    const char* name;
    std::function<void(const ScratchFolder&)> prepare;
    const char* refusal;  // part of the error; nullptr when the claim succeeds
  };
  const Case cases[] = {
      {"nothing there", [](const ScratchFolder&) {}, nullptr},
      {"a link left by an instance that died",
       [](const ScratchFolder& f) {
         // The lock records the same target the link points to, and no open descriptor holds the
         // lock, so the leftover counts as this program's own and may be replaced.
         ASSERT_EQ(symlink("/dev/pts/4242", f.file("COM10").c_str()), 0);
         std::ofstream(lockOf(f, "COM10")) << "/dev/pts/4242\r\n";
       },
       nullptr},
      {"a link left while switching to another",
       [](const ScratchFolder& f) {
         ASSERT_EQ(symlink("/dev/pts/7", f.file("COM10").c_str()), 0);
         // The record may hold several targets, one per CR LF line. Here the link matches only the
         // second line, and that is enough.
         std::ofstream(lockOf(f, "COM10")) << "/dev/pts/8\r\n/dev/pts/7\r\n";
       },
       nullptr},
      {"the user's device link",
       [](const ScratchFolder& f) { ASSERT_EQ(symlink("/dev/ttyUSB0", f.file("COM10").c_str()), 0); },
       "COM10 is a link to /dev/ttyUSB0 that this program did not make"},
      {"a dangling link nobody recorded",
       [](const ScratchFolder& f) { ASSERT_EQ(symlink("/dev/pts/4242", f.file("COM10").c_str()), 0); },
       "COM10 is a link to /dev/pts/4242 that this program did not make"},
      {"a user's link where a dead instance had its own",
       [](const ScratchFolder& f) {
         // A lock file alone does not make the link ours: its target /dev/ttyS0 is not in the
         // record, so the claim is refused.
         ASSERT_EQ(symlink("/dev/ttyS0", f.file("COM10").c_str()), 0);
         std::ofstream(lockOf(f, "COM10")) << "/dev/pts/4242\r\n";
       },
       "COM10 is a link to /dev/ttyS0 that this program did not make"},
      {"a regular file", [](const ScratchFolder& f) { std::ofstream(f.file("COM10")) << "data"; },
       "a file of that name is in the way"},
      {"a folder", [](const ScratchFolder& f) { ASSERT_EQ(mkdir(f.file("COM10").c_str(), 0755), 0); },
       "a folder of that name is in the way"},
  };
  // A new ScratchFolder per case keeps one case's leftovers out of the next.
  for (const auto& c : cases) {
    ScratchFolder folder;
    c.prepare(folder);
    // Snapshots taken before the claim, so a refusal can be shown to have touched nothing.
    const auto before = entries(folder.path());
    const std::string linkBefore = readLink(folder.file("COM10"));
    QString error;
    PortLink link;
    const bool claimed = link.claim(folder.path(), "COM10", &error);
    if (!c.refusal) {
      ASSERT_TRUE(claimed) << c.name << ": " << error.toStdString();
      ASSERT_TRUE(link.publish("/dev/pts/99", &error)) << c.name << ": " << error.toStdString();
      EXPECT_EQ(readLink(folder.file("COM10")), "/dev/pts/99") << c.name;
      // The record now holds only the new target, so earlier lines such as "/dev/pts/8" are gone.
      EXPECT_EQ(fileText(lockOf(folder, "COM10")), "/dev/pts/99\r\n") << c.name;
      EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"COM10", ".COM10.lock"})) << c.name;
      link.release();
      EXPECT_TRUE(entries(folder.path()).empty()) << c.name;
    } else {
      EXPECT_FALSE(claimed) << c.name;
      // A refused claim leaves the object unclaimed as well as returning false.
      EXPECT_FALSE(link.claimed()) << c.name;
      EXPECT_NE(error.toStdString().find(c.refusal), std::string::npos)
          << c.name << ": " << error.toStdString();
      // Whatever was there stays as it was, and nothing is added.
      EXPECT_EQ(entries(folder.path()), before) << c.name;
      EXPECT_EQ(readLink(folder.file("COM10")), linkBefore) << c.name;
    }
  }
}

TEST(PortLink, UnusableNamesAreRefused) {
  // The empty name, the two dot names and anything with a slash would escape or miss the folder,
  // and each must be refused before anything is created.
  const char* names[] = {"", ".", "..", "a/b", "../COM10"};
  ScratchFolder folder;
  for (const char* name : names) {
    QString error;
    PortLink link;
    EXPECT_FALSE(link.claim(folder.path(), name, &error)) << name;
    EXPECT_NE(error.toStdString().find("cannot name a port"), std::string::npos)
        << name << ": " << error.toStdString();
  }
  EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(PortLink, ANameHeldByARunningInstanceIsRefused) {
  ScratchFolder folder;
  QString error;
  PortLink first;
  ASSERT_TRUE(first.claim(folder.path(), "COM10", &error)) << error.toStdString();
  ASSERT_TRUE(first.publish("/dev/pts/1", &error)) << error.toStdString();

  // Another descriptor of the lock file stands for another process: flock
  // locks belong to the open file, not to the process.
  PortLink second;
  EXPECT_FALSE(second.claim(folder.path(), "COM10", &error));
  EXPECT_EQ(error.toStdString(), "COM10 is in use by another program");
  EXPECT_EQ(readLink(folder.file("COM10")), "/dev/pts/1");
  EXPECT_EQ(fileText(lockOf(folder, "COM10")), "/dev/pts/1\r\n") << "the holder's record is left alone";

  // Another name in the same folder is free.
  PortLink other;
  // Locks are per name, so holding COM10 does not block COM7 in the same folder.
  EXPECT_TRUE(other.claim(folder.path(), "COM7", &error)) << error.toStdString();

  // Once the first lets go, the name is free again.
  first.release();
  // Release lets go of the lock, so the same second object that was refused can now claim the
  // name.
  EXPECT_TRUE(second.claim(folder.path(), "COM10", &error)) << error.toStdString();
}

// Between publish and release the entry is changed by hand. Release removes the link only while it
// is still the link it made, and removes the lock file in every case.
TEST(PortLink, ReleaseRemovesOnlyWhatIsStillOurs) {
  struct Case {
    const char* name;
    std::function<void(const ScratchFolder&)> meanwhile;
    bool linkStays;
  };
  const Case cases[] = {
      {"untouched", [](const ScratchFolder&) {}, false},
      {"the user put a file in its place",
       [](const ScratchFolder& f) {
         ASSERT_EQ(unlink(f.file("COM10").c_str()), 0);
         std::ofstream(f.file("COM10")) << "mine";
       },
       true},
      {"the user pointed it elsewhere",
       [](const ScratchFolder& f) {
         ASSERT_EQ(unlink(f.file("COM10").c_str()), 0);
         ASSERT_EQ(symlink("/dev/ttyUSB0", f.file("COM10").c_str()), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    ScratchFolder folder;
    QString error;
    PortLink link;
    ASSERT_TRUE(link.claim(folder.path(), "COM10", &error)) << c.name;
    ASSERT_TRUE(link.publish("/dev/pts/3", &error)) << c.name;
    c.meanwhile(folder);
    link.release();
    struct stat st {};
    // lstat looks at the entry itself, not at /dev/pts/3, which need not exist.
    EXPECT_EQ(lstat(folder.file("COM10").c_str(), &st) == 0, c.linkStays) << c.name;
    EXPECT_NE(lstat(lockOf(folder, "COM10").c_str(), &st), 0) << c.name << ": the lock file goes";
  }
}

TEST(PortLink, AFolderThatIsNotThereIsReported) {
  ScratchFolder scratch;
  // The trailing slash checks that the reported path joins folder and name without doubling the
  // separator: ".../gone/COM10".
  const std::string folder = scratch.file("gone/");
  QString error;
  PortLink link;
  EXPECT_FALSE(link.claim(folder, "COM10", &error));
  EXPECT_NE(error.toStdString().find(folder + "COM10"), std::string::npos) << error.toStdString();
  EXPECT_NE(error.toStdString().find(std::strerror(ENOENT)), std::string::npos) << error.toStdString();
}
