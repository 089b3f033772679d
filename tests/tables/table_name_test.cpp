// Table names: what the name box lets through as typed, how long a name may
// grow, and which names saving and loading accept.
#include "tables/table_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "pty_fixture.h"
#include "tables/table_file.h"

using namespace msm;
using namespace std::string_literals;

namespace {

// keyText is what one key press would type; refused tells whether the name box drops it.
struct KeyCase {
  const char* name;
  std::string keyText;
  bool refused;
};

TEST(TableName, KeysTheNameBoxRefuses) {
  // Refused: blank, point, slash, NUL, and composed text holding a point or slash. Empty text and
  // backspace pass, as do backslash, dash and non-ASCII letters.
  const KeyCase cases[] = {
      {"letter", "A", false},
      {"digit", "7", false},
      {"blank", " ", true},
      {"point", ".", true},
      {"slash", "/", true},
      {"NUL", "\0"s, true},
      {"backspace", "\b", false},
      {"a key that types nothing", "", false},
      {"backslash is an ordinary character here", "\\", false},
      {"dash", "-", false},
      {"accented letter", "\xC3\xA9", false},
      {"composed text holding a point", "a.", true},
      {"composed text holding a slash", "x/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(tableNameRefusesKey(c.keyText), c.refused) << c.name;
}

struct CutCase {
  const char* name;
  std::string typed;
  std::string kept;
};

TEST(TableName, CutToEightCharacters) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  // The cut counts characters, not bytes: a lead byte with its continuation bytes counts once, and
  // a stray continuation byte counts one by itself; e.g. "ABCDEFG" + é + "X" is ten bytes, nine
  // characters, and keeps nine bytes.
  const CutCase cases[] = {
      {"ten letters", "ABCDEFGHIJ", "ABCDEFGH"},
      {"nine letters", "ABCDEFGHI", "ABCDEFGH"},
      {"exactly eight", "ABCDEFGH", "ABCDEFGH"},
      {"short", "TEST", "TEST"},
      {"empty", "", ""},
      {"multi-byte characters count once", e + e + e + e + e + e + e + e + e, e + e + e + e + e + e + e + e},
      {"multi-byte character at the cut stays whole", "ABCDEFG" + e + "X", "ABCDEFG" + e},
      {"multi-byte character past the cut goes whole", "ABCDEFGH" + e, "ABCDEFGH"},
      {"three-byte character",
       "\xE2\x82\xAC"
       "1234567",
       "\xE2\x82\xAC"
       "1234567"},
      {"stray continuation bytes count one each", "\x80\x80\x80\x80\x80\x80\x80\x80\x80",
       "\x80\x80\x80\x80\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(cutTableName(c.typed), c.kept) << c.name;
}

struct SafeCase {
  const char* name;
  std::string tableName;
  bool safe;
};

// Shared by the two tests below. Names holding a slash or a NUL are refused; point-only names pass
// because ".CFG" follows them, so "." becomes "..CFG", an ordinary file in the folder.
const SafeCase kSafeCases[] = {
    {"designed name", "VAZEDEV", true},
    {"empty name saves to .CFG", "", true},
    {"point", ".", true},
    {"two points", "..", true},
    {"listed name holding a point", "a.b", true},
    {"pasted blank", "A B", true},
    {"accented", "\xC3\xA9t\xC3\xA9", true},
    {"parent folder", "../x", false},
    {"only two points and a slash", "../", false},
    {"absolute", "/etc/passwd", false},
    {"sub-folder", "a/b", false},
    {"NUL cuts the path short", "a\0b"s, false},
};

TEST(TableName, SafeNames) {
  for (const auto& c : kSafeCases) EXPECT_EQ(tableNameIsSafe(c.tableName), c.safe) << c.name;
}

// Every name let through lands as name + ".CFG" in the folder itself, the
// point-only names included.
TEST(TableName, SafeNamesSaveIntoTheWorkingFolder) {
  // Only the safe cases are written, each into the same scratch folder.
  msmtest::ScratchFolder folder;
  for (const auto& c : kSafeCases) {
    if (!c.safe) continue;
    // The path must equal folder + name + ".CFG", checked by opening that literal path.
    const std::string path = tablePath(folder.path(), c.tableName);
    // The temporary stream writes "x" and closes at the end of the statement, before the check
    // below opens the file.
    std::ofstream(path, std::ios::binary) << "x";
    std::ifstream back(folder.path() + c.tableName + ".CFG", std::ios::binary);
    EXPECT_TRUE(back.good()) << c.name;
    const std::vector<std::string> listed = tableNames(folder.path());
    // Names of four characters or fewer with the extension (".CFG") never list.
    if (c.tableName.empty()) continue;
    // Each non-empty safe name, ".", ".." and "a.b" included, must be listed by tableNames.
    EXPECT_NE(std::find(listed.begin(), listed.end(), c.tableName), listed.end()) << c.name;
  }
}

}  // namespace
