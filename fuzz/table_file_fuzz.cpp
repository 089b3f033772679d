// Table files as any bytes at all: read whole, read in pieces as a file comes
// in, read from a real file, and saved and read back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tables/table_file.h"

using namespace msm;

namespace {

bool sameContents(const TableFileContents& a, const TableFileContents& b) {
  return a.entries == b.entries && a.settings == b.settings;
}

void checkBounds(const TableFileContents& contents) {
  fuzzCheck(contents.entries.size() <= 256, "at most 256 entries");
  fuzzCheck(contents.settings.size() <= 5, "at most 5 settings lines");
  fuzzCheck(contents.settings.empty() || contents.entries.size() == 256, "settings only after 256 entries");
  for (const std::string& entry : contents.entries)
    fuzzCheck(entry.size() <= kTableLineLimit, "entry bounded");
  for (const std::string& line : contents.settings)
    fuzzCheck(line.size() <= kTableLineLimit, "setting bounded");
}

// The pieces' sizes come from the bytes themselves, so the fuzzer steers
// where a CR LF or an over-long line is cut between two reads.
TableFileContents parseInPieces(std::string_view bytes) {
  TableFileParser parser;
  size_t pos = 0;
  for (size_t k = 0; pos < bytes.size(); ++k) {
    const size_t piece = 1 + size_t(uint8_t(bytes[k % bytes.size()])) % 97;
    parser.feed(bytes.substr(pos, piece));
    pos += piece;
  }
  return parser.finish();
}

// One real file for every run: a memory file reached by its /proc name.
int memoryFile() {
  static const int fd = memfd_create("table", MFD_CLOEXEC);
  return fd;
}

void checkFileRead(std::string_view bytes, const TableFileContents& expected) {
  const int fd = memoryFile();
  fuzzCheck(fd >= 0, "memory file");
  fuzzCheck(ftruncate(fd, 0) == 0, "truncate");
  fuzzCheck(pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()), "write");
  const TableFileRead read = readTableFile("/proc/self/fd/" + std::to_string(fd));
  fuzzCheck(read.status == TableFileStatus::Read, "a regular file is read");
  fuzzCheck(sameContents(read.contents, expected), "the file reads as its bytes");
}

// What a load puts into the table and panel, saved as a save writes it: read
// again, the same table comes back. Entries with a '/' are left out: the
// escapes are not one to one there ("//10/" then byte 26 is written
// "//10///26//", which reads back as LF "/26//"), and files rely on them.
void checkSavedAgain(const TableFileContents& loaded) {
  if (loaded.settings.size() != 5) return;
  CarTable table;
  for (size_t c = 0; c < 256; ++c) table[c] = loaded.entries[c];
  const auto& s = loaded.settings;
  const TableFileContents again =
      parseTableFile(tableFileBytes(table, PanelSettings{s[0], s[1], s[2], s[3], s[4]}));
  fuzzCheck(again.settings == loaded.settings, "settings saved and read back");
  fuzzCheck(again.entries.size() == 256, "256 entries saved and read back");
  for (size_t c = 0; c < 256; ++c) {
    if (loaded.entries[c].find('/') == std::string::npos)
      fuzzCheck(again.entries[c] == loaded.entries[c], "entry saved and read back");
  }
  for (int i = 0; i < 5; ++i) panelTextFromLine(i, s[size_t(i)]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const TableFileContents whole = parseTableFile(bytes);
  checkBounds(whole);
  fuzzCheck(sameContents(parseInPieces(bytes), whole), "pieces read as the whole");
  checkFileRead(bytes, whole);
  checkSavedAgain(whole);

  // Stretched past a line's bound, so that cut lines meet the fuzzer's bytes
  // (for one input in four: it costs a hundred times the rest).
  if (size > 0 && size % 4 == 0) {
    std::string stretched;
    while (stretched.size() <= kTableLineLimit + 2 * size) stretched.append(bytes);
    const TableFileContents stretchedContents = parseTableFile(stretched);
    checkBounds(stretchedContents);
    fuzzCheck(sameContents(parseInPieces(stretched), stretchedContents),
              "stretched pieces read as the whole");
  }
  return 0;
}
