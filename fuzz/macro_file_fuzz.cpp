// Macro files as any bytes at all: read whole and from a real file, written
// back and read again, and the bytes taken as a list's name.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "macros/macro_file.h"

using namespace msm;

namespace {

// Every line ends in CR LF and no CR or LF stands alone: what a save writes.
bool writtenBySave(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() < 2 || bytes.substr(bytes.size() - 2) != "\r\n") return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return false;
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
  }
  return true;
}

// One real file for every run, read through a list's name: a memory file,
// linked as F.MAC in a scratch folder.
struct ScratchList {
  std::string folder;
  int file = -1;
};

const ScratchList& scratch() {
  static const ScratchList list = [] {
    ScratchList made;
    char name[] = "/tmp/macro_fuzz.XXXXXX";
    fuzzCheck(mkdtemp(name) != nullptr, "scratch folder");
    made.folder = std::string(name) + "/";
    made.file = memfd_create("macros", MFD_CLOEXEC);
    fuzzCheck(made.file >= 0, "memory file");
    const std::string target = "/proc/self/fd/" + std::to_string(made.file);
    fuzzCheck(symlink(target.c_str(), macroFilePath(made.folder, "F").c_str()) == 0, "link");
    return made;
  }();
  static const bool cleanedAtExit = [] {
    atexit([] {
      unlink(macroFilePath(list.folder, "F").c_str());
      rmdir(list.folder.c_str());
    });
    return true;
  }();
  (void)cleanedAtExit;
  return list;
}

void checkFileRead(std::string_view bytes, const MacroList& expected) {
  const ScratchList& list = scratch();
  fuzzCheck(ftruncate(list.file, 0) == 0, "truncate");
  fuzzCheck(pwrite(list.file, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()), "write");
  const MacroLoad load = loadMacroFile(list.folder, "F");
  if (bytes.size() > kMaxMacroFileBytes) {
    fuzzCheck(load.outcome == MacroLoad::Outcome::Failed, "too long a file is refused");
    return;
  }
  fuzzCheck(load.outcome == MacroLoad::Outcome::Loaded, "a regular file is read");
  fuzzCheck(load.macros == expected, "the file reads as its bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const MacroList macros = parseMacroFile(bytes);
  size_t kept = 0;
  for (const std::string& macro : macros) {
    fuzzCheck(macro.find_first_of("\r\n") == std::string::npos, "no line end inside a macro");
    kept += macro.size();
  }
  fuzzCheck(kept <= bytes.size(), "no byte made up");
  const std::string saved = macroFileBytes(macros);
  fuzzCheck(parseMacroFile(saved) == macros, "saved and read back");
  if (writtenBySave(bytes)) fuzzCheck(saved == bytes, "a saved file is written again byte for byte");
  checkFileRead(bytes, macros);

  // The bytes as a name: a usable one names a file of the folder itself.
  if (isUsableMacroName(bytes)) {
    const std::string& folder = scratch().folder;
    const std::string path = macroFilePath(folder, std::string(bytes));
    fuzzCheck(path.find('/', folder.size()) == std::string::npos, "the file stays in its folder");
    fuzzCheck(path.find('\0') == std::string::npos, "the path is not cut short");
  }
  return 0;
}
