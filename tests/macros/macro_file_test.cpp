/*
 * Tests the macro list file layer in two parts. The first part runs table cases through the pure
 * functions: the CR LF byte format in both directions, and the name checks. The second part uses
 * the MacroFiles fixture, which gives each test an empty scratch folder. Files are placed there
 * with the support helpers or raw POSIX calls, the load, save, delete, exists and path functions
 * are called with the folder path, and both the result and the folder's contents afterwards are
 * checked. Failure reasons are compared either with fixed wording or with std::strerror text for
 * the errno.
 */
#include "macros/macro_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pty_fixture.h"

using namespace msm;
using namespace std::string_literals;
using msmtest::listing;
using msmtest::readFile;
using msmtest::writeFile;

namespace {

// The names on offer after the first, sorted: the folder's order is the
// file system's own.
std::vector<std::string> offeredAfterDefault(const std::vector<std::string>& names) {
  // Drops the first entry, which callers expect to be DEFAULT, so names must hold at least one
  // entry.
  std::vector<std::string> rest(names.begin() + 1, names.end());
  // The expected lists are sorted bytewise, so " spaced " comes before "a.b" because a space sorts
  // below 'a'.
  std::sort(rest.begin(), rest.end());
  return rest;
}

}  // namespace

// Bytes of a file and the list they hold, both ways where the file is what a
// save writes.
TEST(MacroFileFormat, FileBytesAndLists) {
  struct Case {
    const char* name;
    std::string bytes;
    MacroList macros;
    bool written;  // a save of the list gives exactly these bytes
  };
  // Cases marked false are bytes that a save never produces. For example, "first\r\nlast" parses
  // to {"first","last"}, but saving that list writes "first\r\nlast\r\n". In "first\r\r\n" the
  // lone CR ends "first" and the CR LF then ends an empty line. The cases holding NUL use the s
  // suffix so the byte survives.
  const Case cases[] = {
      {"empty list, empty file", "", {}, true},
      {"one macro", "AT^13^\r\n", {"AT^13^"}, true},
      {"two macros", "AT^13^\r\n[[*hello*]]ATI^13^\r\n", {"AT^13^", "[[*hello*]]ATI^13^"}, true},
      {"empty line in the middle", "first\r\n\r\nthird\r\n", {"first", "", "third"}, true},
      {"only an empty line", "\r\n", {""}, true},
      {"blanks kept", "  AT Z  \r\n\t\r\n", {"  AT Z  ", "\t"}, true},
      {"Latin-1 bytes", "caf\xE9 \xA9\xFF\x80\r\n", {"caf\xE9 \xA9\xFF\x80"}, true},
      {"NUL and Ctrl-Z kept", "a\0b\x1A\r\n"s, {"a\0b\x1A"s}, true},
      {"last line without CR LF", "first\r\nlast", {"first", "last"}, false},
      {"single line without CR LF", "AT", {"AT"}, false},
      {"Unix line ends", "first\nsecond\n", {"first", "second"}, false},
      {"lone CR", "first\rsecond", {"first", "second"}, false},
      {"CR before CR LF", "first\r\r\n", {"first", ""}, false},
      {"LF CR is two line ends", "first\n\rsecond", {"first", "", "second"}, false},
      {"empty lines at the end", "a\r\n\r\n\r\n", {"a", "", ""}, true},
  };
  for (const Case& c : cases) {
    // The parse direction is checked for every case.
    EXPECT_EQ(parseMacroFile(c.bytes), c.macros) << c.name;
    if (c.written) {
      // Each macro is written followed by CR LF, so {} gives zero bytes and {""} gives "\r\n".
      EXPECT_EQ(macroFileBytes(c.macros), c.bytes) << c.name;
    }
  }
}

TEST(MacroFileFormat, NamesThatStayInTheirFolder) {
  struct Case {
    std::string name;
    bool usable;
  };
  // "..", "" and "back\\slash" count as usable. Any name holding '/', '*', '?' or NUL does not.
  const Case cases[] = {
      {"DEFAULT", true}, {"My list", true}, {" padded ", true}, {"caf\xE9", true},     {"a.b", true},
      {"..", true},      {"", true},        {"../up", false},   {"sub/list", false},   {"/etc/passwd", false},
      {"*", false},      {"list?", false},  {"a\0b"s, false},   {"back\\slash", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isUsableMacroName(c.name), c.usable) << c.name;
  // '.' is a refused character, yet "a.b" above is a usable name, so the two checks disagree on
  // dots.
  for (char c : {'.', '/', '*', '?', '\0'}) EXPECT_TRUE(isRefusedNameCharacter(c)) << int(c);
  for (char c : {'A', ' ', '-', '_', '\\', '\xE9'}) EXPECT_FALSE(isRefusedNameCharacter(c)) << int(c);
}

class MacroFiles : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each TEST_F, so every test starts with its own empty folder.
  msmtest::ScratchFolder folder;
  const std::string& dir() const { return folder.path(); }
};

TEST_F(MacroFiles, SaveThenLoadGivesTheListBack) {
  // The three lists are an empty one, one with an empty line and a Latin-1 byte, and one with an
  // embedded NUL.
  const MacroList lists[] = {{}, {"AT^13^", "", "caf\xE9 [[* note *]]"}, {"a\0b"s}};
  for (const MacroList& list : lists) {
    std::string error;
    // The same name is saved three times in a row, so the later passes replace an existing file.
    ASSERT_TRUE(saveMacroFile(dir(), "Test", list, &error)) << error;
    // Ties saveMacroFile to the byte format checked in FileBytesAndLists.
    EXPECT_EQ(readFile(folder.file("Test.MAC")), macroFileBytes(list));
    const MacroLoad load = loadMacroFile(dir(), "Test");
    EXPECT_EQ(load.outcome, MacroLoad::Outcome::Loaded);
    EXPECT_EQ(load.macros, list);
  }
  // Replaced in place, no temporary file left beside it.
  EXPECT_EQ(listing(dir()), std::vector<std::string>{"Test.MAC"});
}

TEST_F(MacroFiles, MissingFileIsNoError) {
  const MacroLoad load = loadMacroFile(dir(), "DEFAULT");
  EXPECT_EQ(load.outcome, MacroLoad::Outcome::Missing);
  EXPECT_TRUE(load.macros.empty());
  EXPECT_TRUE(load.error.empty());
  EXPECT_FALSE(macroFileExists(dir(), "DEFAULT"));
  // A folder that does not exist still reports Missing, not Failed.
  EXPECT_EQ(loadMacroFile(folder.file("missing/"), "DEFAULT").outcome, MacroLoad::Outcome::Missing);
}

TEST_F(MacroFiles, NamesOfferedWithDefaultFirstAndOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> offeredAfterDefault;
  };
  const Case cases[] = {
      {"no macro file", {}, {}},
      {"default.mac once, as DEFAULT", {"default.mac"}, {}},
      {"DEFAULT.MAC and default.Mac", {"DEFAULT.MAC", "default.Mac"}, {}},
      {"letter case of the name kept", {"Test.MAC"}, {"Test"}},
      {"extension in any case", {"a.mac", "b.Mac", "c.MAC"}, {"a", "b", "c"}},
      {"other files left out", {"t.CFG", "t.MACX", "MAC", ".MAC", "x.MA"}, {}},
      {"dots and blanks in names", {"a.b.MAC", " spaced .MAC"}, {" spaced ", "a.b"}},
      {"wildcards cannot be used", {"a*.MAC", "b?.MAC", "ok.MAC"}, {"ok"}},
  };
  for (const Case& c : cases) {
    msmtest::ScratchFolder scratch;
    // Only the file names matter here, so every file gets the same contents.
    for (const std::string& f : c.files) writeFile(scratch.file(f), "x\r\n");
    const auto names = macroNamesOnOffer(scratch.path());
    // Asserted before offeredAfterDefault, which skips the front entry.
    ASSERT_FALSE(names.empty()) << c.name;
    // DEFAULT leads even with no file present. The case with both DEFAULT.MAC and default.Mac
    // shows that several spellings still give it once.
    EXPECT_EQ(names.front(), "DEFAULT") << c.name;
    EXPECT_EQ(offeredAfterDefault(names), c.offeredAfterDefault) << c.name;
  }
}

TEST_F(MacroFiles, OnlyRegularFilesAreOffered) {
  writeFile(folder.file("Plain.MAC"), "");
  ASSERT_EQ(mkdir(folder.file("Folder.MAC").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(folder.file("Fifo.MAC").c_str(), 0644), 0);
  ASSERT_EQ(symlink(folder.file("Plain.MAC").c_str(), folder.file("Linked.MAC").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", folder.file("Zero.MAC").c_str()), 0);
  ASSERT_EQ(symlink(folder.file("nowhere").c_str(), folder.file("Dangling.MAC").c_str()), 0);
  // Only Linked, a link to a regular file, joins Plain. The folder, the FIFO, the link to
  // /dev/zero and the dangling link are all left out, so links are followed and their target's
  // type is what counts.
  EXPECT_EQ(offeredAfterDefault(macroNamesOnOffer(dir())), (std::vector<std::string>{"Linked", "Plain"}));
  // A folder that does not exist still offers DEFAULT alone.
  EXPECT_EQ(macroNamesOnOffer(folder.file("missing/")), std::vector<std::string>{"DEFAULT"});
}

// The names on offer are found in any letter case, so each must also reach
// its own file when loaded, saved or deleted.
TEST_F(MacroFiles, ListsAreFoundWhateverTheLetterCase) {
  writeFile(folder.file("default.mac"), "lower\r\n");
  // The path returned is the spelling found on disk, not the name given.
  EXPECT_EQ(existingMacroFilePath(dir(), "DEFAULT"), folder.file("default.mac"));
  EXPECT_EQ(loadMacroFile(dir(), "DEFAULT").macros, MacroList{"lower"});
  // A null error pointer is accepted.
  ASSERT_TRUE(saveMacroFile(dir(), "DEFAULT", {"lower", "added"}, nullptr));
  // The save wrote into default.mac instead of creating DEFAULT.MAC beside it.
  EXPECT_EQ(listing(dir()), std::vector<std::string>{"default.mac"});
  EXPECT_EQ(readFile(folder.file("default.mac")), "lower\r\nadded\r\n");

  // Two spellings: each name finds the file spelt most like it.
  writeFile(folder.file("Test.mac"), "one\r\n");
  writeFile(folder.file("TEST.MAC"), "two\r\n");
  EXPECT_EQ(loadMacroFile(dir(), "Test").macros, MacroList{"one"});
  EXPECT_EQ(loadMacroFile(dir(), "TEST").macros, MacroList{"two"});
  // "test" matches neither spelling exactly, yet resolves to TEST.MAC.
  EXPECT_EQ(existingMacroFilePath(dir(), "test"), folder.file("TEST.MAC"));

  EXPECT_EQ(deleteMacroFile(dir(), "DEFAULT", nullptr), MacroDelete::Deleted);
  EXPECT_EQ(listing(dir()), (std::vector<std::string>{"TEST.MAC", "Test.mac"}));
  // When no file exists, the path is the name followed by ".MAC".
  EXPECT_EQ(existingMacroFilePath(dir(), "New"), folder.file("New.MAC"));
}

TEST_F(MacroFiles, DeleteRemovesOnlyTheListsOwnFile) {
  writeFile(folder.file("Target.txt"), "kept");
  ASSERT_EQ(symlink(folder.file("Target.txt").c_str(), folder.file("Link.MAC").c_str()), 0);
  writeFile(folder.file("Other.MAC"), "kept\r\n");

  EXPECT_TRUE(macroFileExists(dir(), "Link"));
  // Deleting through a symbolic link removes the link; the next line shows the target unchanged.
  EXPECT_EQ(deleteMacroFile(dir(), "Link", nullptr), MacroDelete::Deleted);
  EXPECT_EQ(readFile(folder.file("Target.txt")), "kept");

  std::string error = "untouched";
  EXPECT_EQ(deleteMacroFile(dir(), "Nothing", &error), MacroDelete::Missing);
  // When the result is Missing, the error string is left as it was.
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(listing(dir()), (std::vector<std::string>{"Other.MAC", "Target.txt"}));
}

// Names that would lead elsewhere or stand for several files never reach
// any file, whatever the operation.
TEST_F(MacroFiles, UnusableNamesTouchNoFile) {
  const std::string work = folder.file("work/");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.file("work/sub").c_str(), 0755), 0);
  writeFile(folder.file("Outside.MAC"), "outside\r\n");
  writeFile(folder.file("work/A.MAC"), "a\r\n");
  writeFile(folder.file("work/sub/B.MAC"), "b\r\n");
  const auto before = listing(work);

  // Because of the s suffix, the last name keeps its NUL. Cut at the NUL it would read "A", which
  // would reach work/A.MAC, but the whole name is refused instead.
  for (const std::string& name : {"../Outside"s, "sub/B"s, "*"s, "?"s, "A\0/../../Outside"s}) {
    const MacroLoad load = loadMacroFile(work, name);
    EXPECT_EQ(load.outcome, MacroLoad::Outcome::Failed) << name;
    EXPECT_FALSE(load.error.empty()) << name;
    std::string error;
    EXPECT_FALSE(saveMacroFile(work, name, {"overwritten"}, &error)) << name;
    // Load, save and delete all report the same message for a given name.
    EXPECT_EQ(error, load.error) << name;
    error.clear();
    EXPECT_EQ(deleteMacroFile(work, name, &error), MacroDelete::Failed) << name;
    EXPECT_EQ(error, load.error) << name;
    // This returns false even for "sub/B", whose file does exist.
    EXPECT_FALSE(macroFileExists(work, name)) << name;
  }
  EXPECT_EQ(listing(work), before);
  EXPECT_EQ(listing(folder.file("work/sub")), std::vector<std::string>{"B.MAC"});
  EXPECT_EQ(readFile(folder.file("Outside.MAC")), "outside\r\n");
  EXPECT_EQ(readFile(folder.file("work/A.MAC")), "a\r\n");
  EXPECT_EQ(readFile(folder.file("work/sub/B.MAC")), "b\r\n");
}

// Whatever sits under a list's name, loading it comes back at once, within
// bounded memory, with a reason.
TEST_F(MacroFiles, HostileFilesAreRefusedQuickly) {
  ASSERT_EQ(mkfifo(folder.file("Fifo.MAC").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", folder.file("Zero.MAC").c_str()), 0);
  ASSERT_EQ(mkdir(folder.file("Folder.MAC").c_str(), 0755), 0);
  ASSERT_EQ(symlink(folder.file("nowhere").c_str(), folder.file("Dangling.MAC").c_str()), 0);
  {
    // A single line of 100 MB, sparse so the test stays cheap.
    const int fd = ::open(folder.file("Huge.MAC").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // 100 << 20 is 104,857,600 bytes, and ftruncate extends the file without writing any data.
    ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
    ::close(fd);
  }
  // The file is exactly the bound in size with no line end, so it loads as a single macro of that
  // length.
  writeFile(folder.file("Limit.MAC"), std::string(kMaxMacroFileBytes, 'x'));

  struct Case {
    const char* name;
    std::string reason;
  };
  const Case cases[] = {
      {"Fifo", "it is a FIFO, not a regular file"},
      {"Zero", "it is a character device, not a regular file"},
      {"Folder", "it is a folder, not a regular file"},
      {"Dangling", "it is a symbolic link to nothing"},
      {"Huge", std::strerror(EFBIG)},
  };
  for (const Case& c : cases) {
    QElapsedTimer timer;
    timer.start();
    const MacroLoad load = loadMacroFile(dir(), c.name);
    // Under POSIX, opening a FIFO for reading blocks while no writer exists, and /dev/zero never
    // ends. A load that simply read either of them would exceed this limit.
    EXPECT_LT(timer.elapsed(), 2000) << c.name;
    EXPECT_EQ(load.outcome, MacroLoad::Outcome::Failed) << c.name;
    EXPECT_EQ(load.error, c.reason) << c.name;
    EXPECT_TRUE(load.macros.empty()) << c.name;
  }
  // Exactly at the bound still loads.
  const MacroLoad atLimit = loadMacroFile(dir(), "Limit");
  ASSERT_EQ(atLimit.outcome, MacroLoad::Outcome::Loaded);
  ASSERT_EQ(atLimit.macros.size(), 1u);
  EXPECT_EQ(atLimit.macros[0].size(), kMaxMacroFileBytes);
}

TEST_F(MacroFiles, FailuresGiveTheSystemsReasonAndKeepTheOldFile) {
  writeFile(folder.file("Kept.MAC"), "old\r\n");
  std::string error;
  // Saving into a folder that does not exist reports ENOENT.
  EXPECT_FALSE(saveMacroFile(folder.file("missing/"), "List", {"x"}, &error));
  EXPECT_EQ(error, std::strerror(ENOENT));

  ASSERT_EQ(mkdir(folder.file("Folder.MAC").c_str(), 0755), 0);
  EXPECT_FALSE(saveMacroFile(dir(), "Folder", {"x"}, &error));
  EXPECT_EQ(error, std::strerror(EISDIR));
  // Delete also refuses a folder, giving the same EISDIR reason as the save.
  EXPECT_EQ(deleteMacroFile(dir(), "Folder", &error), MacroDelete::Failed);
  EXPECT_EQ(error, std::strerror(EISDIR));

  // A write that stops half way (the file size limit stands in for a full
  // disk) leaves the list that was there.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default, a write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process. Ignoring the
  // signal makes the write fail with EFBIG instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The old "old\r\n" takes 5 bytes, while the new list writes 28 characters plus CR LF, 30 bytes
  // in all, so the save must stop past byte 8.
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved_ok = saveMacroFile(dir(), "Kept", {"a much longer list than fits"}, &error);
  // The limit and handler are restored before any check, so later tests run normally.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(error, std::strerror(EFBIG));
  EXPECT_EQ(readFile(folder.file("Kept.MAC")), "old\r\n");
  // The failed save leaves no temporary file beside Kept.MAC.
  EXPECT_EQ(listing(dir()), (std::vector<std::string>{"Folder.MAC", "Kept.MAC"}));

  // Root bypasses file mode bits, so the permission case only runs for other users.
  if (::geteuid() != 0) {
    ASSERT_EQ(chmod(folder.file("Kept.MAC").c_str(), 0), 0);
    const MacroLoad load = loadMacroFile(dir(), "Kept");
    EXPECT_EQ(load.outcome, MacroLoad::Outcome::Failed);
    EXPECT_EQ(load.error, std::strerror(EACCES));
  }
}
