// Table files as the program loads and saves them: a file that exists but
// cannot be read is never replaced by an automatic save, only by the user's.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

#include "core/engine.h"
#include "support/files.h"
#include "support/pty_fixture.h"
#include "tables/presets.h"
#include "tables/table_file.h"
#include "tables/table_store.h"

using msmtest::ScratchFolder;
using msmtest::readFile;

namespace {

msm::CarTable ascii2() {
  msm::CarTable t;
  msm::applyPreset(t, msm::Preset::Ascii2);
  return t;
}

struct Case {
  const char* name;
  std::function<void(const std::string& path)> plant;  // what stands under VAZEDEV.CFG
  bool readable;
};

TEST(TableStore, AFileThatCannotBeReadIsKeptFromAutomaticSaves) {
  const Case cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, false},
      {"link to a device", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }, false},
      {"dangling link", [](const std::string& p) { ASSERT_EQ(::symlink("/nowhere/at/all", p.c_str()), 0); }, false},
      {"garbage", [](const std::string& p) { std::ofstream(p, std::ios::binary) << std::string("\x01\xff\r\nzz", 6); }, true},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    const std::string path = folder.file("VAZEDEV.CFG");
    c.plant(path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0) << c.name;
    msm::Engine engine;
    engine.setWorkingFolder(folder.path());
    msm::TableStore store(engine);
    QSignalSpy problems(&store, &msm::TableStore::problem);
    store.load();
    if (c.readable) {
      EXPECT_EQ(problems.count(), 0) << c.name;
      EXPECT_TRUE(store.save(false)) << c.name;
      continue;
    }
    // Said once, with the reason; the ASCII 2 table in memory.
    ASSERT_EQ(problems.count(), 1) << c.name;
    EXPECT_TRUE(problems[0][0].toString().contains("VAZEDEV.CFG")) << c.name;
    EXPECT_EQ(engine.table(), ascii2()) << c.name;
    store.load();
    EXPECT_EQ(problems.count(), 1) << c.name << ": told again";
    // An automatic save (the application set its speed, the port box was
    // left) leaves it as it was.
    std::string why;
    EXPECT_FALSE(store.save(false, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0) << c.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << c.name;
    // The user's own save replaces it with the table shown.
    if (S_ISDIR(before.st_mode)) continue;  // nothing can rename a file over a folder
    EXPECT_TRUE(store.save(true)) << c.name;
    const msm::TableFileRead read = msm::readTableFile(path);
    ASSERT_EQ(read.status, msm::TableFileStatus::Read) << c.name;
    EXPECT_EQ(read.contents.entries[13], "[13]") << c.name;
    EXPECT_TRUE(store.save(false)) << c.name << ": an automatic save is fine again";
  }
}

// A setting the device refuses is never kept in a table file; one a file
// holds opens the device with what it takes and is told. The device is a
// pty: no parity, no data bits but 8, and no system has 1.5 stop bits.
TEST(TableStore, ASettingTheDeviceRefusesIsNeitherSavedNorShownAsInForce) {
  using F = msm::Engine::Field;
  ScratchFolder folder;
  msmtest::PtyDevice device(folder.path(), 1);
  msm::Engine engine;
  engine.setWorkingFolder(folder.path());
  engine.setPanelText(F::StopBits, "1");
  engine.applyPanel();
  ASSERT_EQ(engine.status(0).caption, "PORT OPEN");
  msm::TableStore store(engine);

  // Chosen by the user: the panel keeps the choice, the file what is in force.
  engine.setPanelText(F::StopBits, "1.5");
  engine.setPanelText(F::Parity, "Even");
  engine.setPanelText(F::Baud, "19200");
  engine.applyPanel();
  EXPECT_EQ(engine.status(0).caption, "PORT OPEN");
  EXPECT_NE(engine.status(0).detail.indexOf("parity Even"), -1) << engine.status(0).detail.toStdString();
  EXPECT_NE(engine.status(0).detail.indexOf("1.5 stop bits (the system has none)"), -1);
  ASSERT_TRUE(store.save(true));
  auto lines = msmtest::fileLines(readFile(folder.file("VAZEDEV.CFG")));
  ASSERT_EQ(lines.size(), 261u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 256, lines.end()),
            (std::vector<std::string>{"19200", "N", "8", "1", "1"}));

  // Held by a file: the device opens with what it takes and says what not.
  lines[256] = "2400";
  lines[257] = "Odd";
  lines[258] = "7";
  lines[259] = "1.5";
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  {
    std::ofstream(folder.file("ODD.CFG"), std::ios::binary) << bytes;
  }
  store.setName("ODD");
  store.load();
  EXPECT_EQ(engine.status(0).caption, "PORT OPEN");
  EXPECT_EQ(device.baud(), 2400u);
  const std::string detail = engine.status(0).detail.toStdString();
  EXPECT_NE(detail.find("Not taken: 7 data bits (the line did not keep it), parity Odd (the line did not keep it), "
                        "1.5 stop bits (the system has none); in force: 2400,N,8,1"),
            std::string::npos)
      << detail;
  // Saved again, the file keeps what is in force.
  ASSERT_TRUE(store.save(false));
  lines = msmtest::fileLines(readFile(folder.file("ODD.CFG")));
  ASSERT_EQ(lines.size(), 261u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 256, lines.end()),
            (std::vector<std::string>{"2400", "N", "8", "1", "1"}));
}

TEST(TableStore, NoNameLeadsOutsideTheWorkingFolder) {
  ScratchFolder outside;
  ScratchFolder folder;
  msm::Engine engine;
  engine.setWorkingFolder(folder.path());
  msm::TableStore store(engine);
  for (const std::string& name : {std::string("../x"), outside.path() + "y", std::string("a\0b", 3)}) {
    store.setName(name);
    std::string why;
    EXPECT_FALSE(store.save(true, &why)) << name;
    EXPECT_FALSE(why.empty());
  }
  EXPECT_EQ(readFile(folder.file("../x.CFG")), "");
  EXPECT_EQ(::access((outside.path() + "y.CFG").c_str(), F_OK), -1);
  EXPECT_EQ(::access(folder.file("a.CFG").c_str(), F_OK), -1);
}

}  // namespace
