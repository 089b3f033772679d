/*
 * Checks the table file format, its parsing and the listing of table files. Entries are escaped on
 * writing: CR becomes byte 254, LF becomes //10// and byte 26 becomes //26//. The 256 entry lines
 * are followed by five settings lines, each ended by CR LF. saveAndLoad sends a table through
 * tableFileBytes, writeFileAtomic and parseTableFile, so the round-trip tests use the real disk
 * path. The other tests cover line ends, short and long files, settings-line normalising,
 * tablePath and tableNames.
 */
#include "tables/table_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "support/files.h"
#include "support/pty_fixture.h"
#include "tables/presets.h"
#include "util/atomic_file.h"

using namespace msm;
using namespace std::string_literals;
using msmtest::readFile;
using msmtest::writeFile;

namespace {

// Fields in the order baud, parity, data bits, stop bits, port; settingsOf and the five trailing
// file lines keep the same order.
const PanelSettings kDesigned{"9600", "N", "8", "1.5", "1"};

// Saves through the real file path and loads back from disk.
TableFileContents saveAndLoad(const msmtest::ScratchFolder& folder, const CarTable& table,
                              const PanelSettings& settings = kDesigned) {
  // Each call writes the same name, ROUND, so each test passes its own ScratchFolder.
  const std::string path = tablePath(folder.path(), "ROUND");
  std::string error;
  // EXPECT rather than ASSERT because the function returns a value; a failed write still reads
  // back and prints the error.
  EXPECT_TRUE(writeFileAtomic(path, tableFileBytes(table, settings), &error)) << error;
  return parseTableFile(readFile(path));
}

std::vector<std::string> settingsOf(const PanelSettings& s) {
  return {s.baud, s.parity, s.dataBits, s.stopBits, s.port};
}

// Counts occurrences that do not overlap, since the search resumes after each match; e.g. "\r\n"
// in "\r\n\r\n" gives 2.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// lines(3, "e") gives "e0\r\ne1\r\ne2\r\n", so a parsed line's text tells its index.
std::string lines(int n, const std::string& prefix) {
  std::string out;
  for (int i = 0; i < n; ++i) out += prefix + std::to_string(i) + "\r\n";
  return out;
}

}  // namespace

TEST(EntryEscapes, WriteAndReadBack) {
  struct Case {
    const char* name;
    std::string entry;
    std::string line;
  };
  // CR maps to byte 254, LF to //10//, 26 to //26//, and NUL and other bytes stay; each case must
  // hold in both directions.
  const Case cases[] = {
      {"empty", "", ""},
      {"plain", "[65]", "[65]"},
      {"CR", "\r", "\xFE"},
      {"LF", "\n", "//10//"},
      {"CR LF", "\r\n", "\xFE//10//"},
      {"LF CR", "\n\r", "//10//\xFE"},
      {"26", "\x1A", "//26//"},
      {"NUL", "a\0b"s, "a\0b"s},
      {"mnemonic with line end", "[CR]\r\n", "[CR]\xFE//10//"},
      {"all three twice", "\x1A\r\n\x1A\r\n", "//26//\xFE//10////26//\xFE//10//"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeEntry(c.entry), c.line) << c.name;
    EXPECT_EQ(unescapeEntry(c.line), c.entry) << c.name;
  }
}

TEST(EntryEscapes, ReadingTexts) {
  struct Case {
    const char* name;
    std::string line;
    std::string entry;
  };
  // Escape text typed by hand reads back as the byte it names, so these cases do not survive the
  // round trip. In "//26//10//" the trailing //10// is taken first, leaving "//26" plus LF, and a
  // broken escape like "//10/" stays as it is.
  const Case cases[] = {
      {"typed //10// becomes LF", "//10//", "\n"},
      {"typed //26// becomes 26", "x//26//y", "x\x1Ay"},
      {"254 becomes CR", "\xFE", "\r"},
      {"extra slash before", "///10//", "/\n"},
      {"back to back", "//10////10//", "\n\n"},
      {"LF read before 26", "//26//10//", "//26\n"},
      {"incomplete", "//10/", "//10/"},
      {"NUL alone", "\0"s, "\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(unescapeEntry(c.line), c.entry) << c.name;
}

TEST(TableFile, TheExampleLine) {
  CarTable t;
  t[0] = "[CR]\r\n";
  // Only entry 0 is set; the second line of the expected bytes is the empty line of entry 1.
  const std::string bytes = tableFileBytes(t, kDesigned);
  // The entry line, then the empty line of entry 1.
  EXPECT_EQ(bytes.substr(0, 15), "[CR]\xFE//10//\r\n\r\n");
}

TEST(TableFile, ClearTableIsEmptyLinesAndTheSettings) {
  msmtest::ScratchFolder folder;
  CarTable t;
  // Filling with junk first shows that Clear empties the entries, not that a default table already
  // is empty.
  for (auto& e : t) e = "junk";
  applyPreset(t, Preset::Clear);
  const std::string path = tablePath(folder.path(), "CLR");
  ASSERT_TRUE(writeFileAtomic(path, tableFileBytes(t, kDesigned), nullptr));

  std::string expected;
  // 256 empty entry lines, then the five settings lines of kDesigned.
  for (int i = 0; i < 256; ++i) expected += "\r\n";
  expected += "9600\r\nN\r\n8\r\n1.5\r\n1\r\n";
  EXPECT_EQ(readFile(path), expected);
}

// Whatever the entries hold, the file has 261 lines, each ended by CR LF, and
// no other CR or LF.
TEST(TableFile, AlwaysExactly261Lines) {
  for (Preset p : {Preset::Ascii1, Preset::Vektal, Preset::Clear, Preset::Bin}) {
    CarTable t;
    applyPreset(t, p);
    // Line-end characters in mixed order; escaping must leave none of them raw, so exactly 261 CR
    // and 261 LF remain, one pair per line end.
    t[100] = "\r\n\r\n\n\r";
    const std::string bytes = tableFileBytes(t, {"19200", "Even", "7", "2", "3"});
    EXPECT_EQ(count(bytes, "\r\n"), 261u) << int(p);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 261) << int(p);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 261) << int(p);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // The last 24 bytes are entry 255's CR LF and the five settings lines: 2 + 7 + 6 + 3 + 3 + 3.
    EXPECT_EQ(bytes.substr(bytes.size() - 24), "\r\n19200\r\nEven\r\n7\r\n2\r\n3\r\n");
  }
}

TEST(TableFile, RoundTripOfAllEntries) {
  msmtest::ScratchFolder folder;
  // Nine specials, cycled by c % 9 across the 256 entries.
  const std::string specials[] = {"\r", "\n", "\r\n", "\x1A", "\0"s, "[CR]\r\n", "//", "", "a\0\r\x1A\n"s};
  CarTable t;
  for (int c = 0; c < 256; ++c) {
    // Every byte but 254 at least once, mixed with the characters that need
    // escaping or that a text reader could stumble over.
    std::string own = c == 254 ? std::string("x") : std::string(1, char(c));
    t[c] = own + specials[c % std::size(specials)] + own;
  }
  const PanelSettings settings{"115200", "Even", "7", "2", "12"};
  const TableFileContents back = saveAndLoad(folder, t, settings);
  ASSERT_EQ(back.entries.size(), 256u);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(back.entries[c], t[c]) << "entry " << c;
  EXPECT_EQ(back.settings, settingsOf(settings));
}

TEST(TableFile, Ascii1ComesBackWithCrAt254) {
  msmtest::ScratchFolder folder;
  CarTable t;
  applyPreset(t, Preset::Ascii1);
  const TableFileContents back = saveAndLoad(folder, t);
  ASSERT_EQ(back.entries.size(), 256u);
  for (int c = 0; c < 256; ++c) {
    // The raw byte 254 of Ascii1 is written unchanged and read as an escaped CR.
    if (c == 254)
      EXPECT_EQ(back.entries[c], "\r");
    else
      EXPECT_EQ(back.entries[c], t[c]) << "entry " << c;
  }
  EXPECT_EQ(back.entries[10], "\n");
  EXPECT_EQ(back.entries[13], "\r");
  EXPECT_EQ(back.entries[26], "\x1A");
  EXPECT_EQ(back.entries[0], "\0"s);
}

TEST(TableFile, TypedEscapeTextComesBackAsLineFeed) {
  msmtest::ScratchFolder folder;
  CarTable t;
  // Typed escape text cannot be told apart from an escaped LF, so it comes back changed.
  t[65] = "//10//";
  t[66] = "A//10//B";
  const TableFileContents back = saveAndLoad(folder, t);
  ASSERT_EQ(back.entries.size(), 256u);
  EXPECT_EQ(back.entries[65], "\n");
  EXPECT_EQ(back.entries[66], "A\nB");
}

TEST(TableFile, LineEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> entries;
  };
  // A CR LF pair is one line end, and a lone CR or LF is one too; CR CR LF and LF CR therefore
  // give an empty line between. Fewer than 257 lines leave the settings empty.
  const Case cases[] = {
      {"empty file", "", {}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"last line without end", "a\r\nb", {"a", "b"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"lone LF", "a\nb\n", {"a", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"LF CR", "a\n\rb", {"a", "", "b"}},
      {"byte 26 stays",
       "a\x1A"
       "b\r\n\x1A\r\n",
       {"a\x1A"
        "b",
        "\x1A"}},
      {"NUL stays", "a\0b\r\n\0\r\n"s, {"a\0b"s, "\0"s}},
  };
  for (const auto& c : cases) {
    const TableFileContents got = parseTableFile(c.bytes);
    EXPECT_EQ(got.entries, c.entries) << c.name;
    EXPECT_TRUE(got.settings.empty()) << c.name;
  }
}

TEST(TableFile, ShortAndLongFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t entries;
    std::vector<std::string> settings;
  };
  // Entries stop at 256 lines; up to five following lines become settings, fewer are kept as they
  // are, and any beyond five are dropped.
  const Case cases[] = {
      {"three lines", lines(3, "e"), 3, {}},
      {"entries only", lines(256, "e"), 256, {}},
      {"two settings", lines(256, "e") + "19200\r\nE", 256, {"19200", "E"}},
      {"complete", lines(256, "e") + lines(5, "s"), 256, {"s0", "s1", "s2", "s3", "s4"}},
      {"extra lines ignored", lines(256, "e") + lines(9, "s"), 256, {"s0", "s1", "s2", "s3", "s4"}},
  };
  for (const auto& c : cases) {
    const TableFileContents got = parseTableFile(c.bytes);
    ASSERT_EQ(got.entries.size(), c.entries) << c.name;
    for (size_t i = 0; i < got.entries.size(); ++i)
      EXPECT_EQ(got.entries[i], "e" + std::to_string(i)) << c.name;
    EXPECT_EQ(got.settings, c.settings) << c.name;
  }
}

TEST(TableFile, PanelTextsFromSettingsLines) {
  struct Case {
    int index;
    std::string line;
    std::string text;
  };
  const Case cases[] = {
      {0, "abc", "0"},       {0, "  19200", "19200"}, {0, "9600", "9600"},   {0, "", "0"},
      {0, "&H2580", "9600"}, {0, "96 00", "9600"},    {0, "300baud", "300"}, {2, "8", "8"},
      {2, " 7 ", "7"},       {4, "12", "12"},         {4, "x1", "0"},        {4, "3.0", "3"},
      {1, "N", "N"},         {1, "Even", "Even"},     {1, " odd ", " odd "}, {3, "1.5", "1.5"},
      {3, " 2", " 2"},       {3, "abc", "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(panelTextFromLine(c.index, c.line), c.text) << "line " << c.index << " '" << c.line << "'";
}

TEST(TableFile, PathJoinsFolderNameAndExtension) {
  // Name and ".CFG" are appended to the folder text as given; an empty name still gets the
  // extension.
  EXPECT_EQ(tablePath("/work/tables/", "A"), "/work/tables/A.CFG");
  EXPECT_EQ(tablePath("/work/tables/", "VAZEDEV"), "/work/tables/VAZEDEV.CFG");
  EXPECT_EQ(tablePath("/work/tables/", ""), "/work/tables/.CFG");
}

TEST(TableNames, ListsTableFilesOnly) {
  msmtest::ScratchFolder folder;
  // Only names ending in upper-case ".CFG" qualify; other cases, a bare CFG, ECFG and a further
  // extension are not listed.
  for (const char* name : {"VAZEDEV.CFG", "B.CFG", "x.cfg", "C.Cfg", "NOTES.LOG", "CFG", "D.CFG.BAK", "ECFG"})
    writeFile(folder.file(name), "x\r\n");
  // Saved the way the window saves: the empty name gives ".CFG".
  ASSERT_TRUE(writeFileAtomic(tablePath(folder.path(), "A"), "x\r\n", nullptr));
  ASSERT_TRUE(writeFileAtomic(tablePath(folder.path(), ""), "x\r\n", nullptr));
  // A folder named DIR.CFG and a dangling link are left out; the link to the regular file B.CFG is
  // listed as LINK.
  ASSERT_EQ(mkdir(folder.file("DIR.CFG").c_str(), 0755), 0);
  ASSERT_EQ(symlink("B.CFG", folder.file("LINK.CFG").c_str()), 0);
  ASSERT_EQ(symlink("MISSING", folder.file("DANGLING.CFG").c_str()), 0);

  std::vector<std::string> names = tableNames(folder.path());
  std::sort(names.begin(), names.end());
  // Names come back without ".CFG", and the file ".CFG" from the empty name is not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "LINK", "VAZEDEV"}));

  // The folder text may also come without its trailing slash.
  std::vector<std::string> again = tableNames(folder.path().substr(0, folder.path().size() - 1));
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, names);
}

TEST(TableNames, EmptyOrMissingFolder) {
  msmtest::ScratchFolder folder;
  EXPECT_TRUE(tableNames(folder.path()).empty());
  // A folder that does not exist gives an empty list rather than a failure.
  EXPECT_TRUE(tableNames(folder.file("nowhere/")).empty());
  // A lone ".CFG" file still lists nothing.
  writeFile(folder.file(".CFG"), "");
  EXPECT_TRUE(tableNames(folder.path()).empty());
}
