/*
 * Stores each macro list as a file of CR LF-ended lines in a working folder, and finds that file
 * by name without regard to letter case. Loading, saving, testing and deleting each check the name
 * with isUsableMacroName first. They then resolve it through existingMacroFilePath, so all four
 * act on the same file when several differ only in case. Loading goes through readMacroFile, which
 * caps the size and hands the bytes to parseMacroFile; saving turns the list into bytes with
 * macroFileBytes and replaces the file in one step. The folder is joined to the file name with no
 * separator added.
 */
#include "macros/macro_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/atomic_file.h"
#include "util/safe_file.h"

namespace msm {

namespace {

constexpr std::string_view kExtension = ".MAC";
constexpr const char* kUnusableName = "A macro list name cannot hold \"/\", \"*\", \"?\" or NUL";

// Only ASCII letters are folded; every other byte, those above 127 included, is compared as it is.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// The name must be strictly longer than the extension, so a file called just ".MAC" (an empty list
// name) is not offered.
bool hasMacroExtension(std::string_view fileName) {
  return fileName.size() > kExtension.size() &&
         equalIgnoringCase(fileName.substr(fileName.size() - kExtension.size()), kExtension);
}

bool fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

// An empty folder stands for the current directory when listing, since opendir cannot take an
// empty path.
std::string folderForListing(const std::string& folder) { return folder.empty() ? std::string(".") : folder; }

// How closely an entry of the folder matches the wanted file name: 3 spelt
// exactly, 2 the name exact and the extension in another case, 1 any case.
int closeness(std::string_view entry, std::string_view name) {
  // Only called for entries equal to name + ".MAC" ignoring case, so the stem has the name's
  // length. Example with name "Work": "Work.MAC" gives 3, "Work.mac" gives 2, "WORK.MAC" gives 1.
  const std::string_view stem = entry.substr(0, entry.size() - kExtension.size());
  const std::string_view ext = entry.substr(stem.size());
  if (stem == name) return ext == kExtension ? 3 : 2;
  return 1;
}

MacroLoad failed(std::string reason) {
  MacroLoad result;
  result.outcome = MacroLoad::Outcome::Failed;
  result.error = std::move(reason);
  return result;
}

// Reads a regular file whole, refusing one of more than kMaxMacroFileBytes;
// anything else under the name is never opened, so it cannot block.
MacroLoad readMacroFile(const std::string& path) {
  OpenedFile opened = openForReading(path);
  // Missing becomes the default MacroLoad, whose outcome is Missing and not a failure; any other
  // status that did not open carries its reason out.
  if (opened.status == OpenStatus::Missing) return {};
  if (opened.status != OpenStatus::Opened) return failed(opened.reason);
  std::string bytes;
  char block[16384];
  for (;;) {
    const ssize_t n = readFully(opened.file.get(), block, sizeof block);
    // errno is read straight after the failed read, before another call can change it.
    if (n < 0) return failed(std::strerror(errno));
    // Checked as it comes in: the file may grow while it is read.
    if (bytes.size() + size_t(n) > kMaxMacroFileBytes) return failed(std::strerror(EFBIG));
    bytes.append(block, size_t(n));
    // A read shorter than the block means the end was reached, so a file of exactly 16384 bytes
    // takes a second read that returns 0.
    if (size_t(n) < sizeof block) break;
  }

  MacroLoad result;
  result.outcome = MacroLoad::Outcome::Loaded;
  result.macros = parseMacroFile(bytes);
  return result;
}

}  // namespace

MacroList parseMacroFile(std::string_view bytes) {
  MacroList lines;
  size_t start = 0;
  // Example: "a\r\nb\rc\n\n" gives "a", "b", "c", "". A CR right before an LF is one line end, and
  // a line end at the very end adds no empty line, but two line ends in a row give an empty one.
  while (start < bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
    // The LF is swallowed only when it follows this CR, so "\n\r" counts as two line ends.
    if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return lines;
}

std::string macroFileBytes(const MacroList& macros) {
  std::string out;
  for (const std::string& macro : macros) {
    out += macro;
    out += "\r\n";
  }
  return out;
}

bool isRefusedNameCharacter(char c) { return c == '.' || c == '/' || c == '\0' || c == '*' || c == '?'; }

bool isUsableMacroName(std::string_view name) {
  for (char c : name)
    if (c != '.' && isRefusedNameCharacter(c)) return false;
  return true;
}

std::string macroFilePath(const std::string& folder, const std::string& name) {
  return folder + name + std::string(kExtension);
}

std::string existingMacroFilePath(const std::string& folder, const std::string& name) {
  const std::string exact = macroFilePath(folder, name);
  struct stat st;
  // lstat does not follow links, so anything under the exact spelling counts, even a link to
  // nothing or a folder.
  if (::lstat(exact.c_str(), &st) == 0) return exact;

  const std::string wanted = name + std::string(kExtension);
  DIR* dir = ::opendir(folderForListing(folder).c_str());
  if (!dir) return exact;
  std::string best;
  int bestCloseness = 0;
  // The whole folder is scanned; only entries equal to name + ".MAC" in some letter case are
  // weighed.
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view entry = e->d_name;
    if (!equalIgnoringCase(entry, wanted)) continue;
    const int c = closeness(entry, name);
    // Ties go to the smallest name, so the same file is found every time.
    if (c > bestCloseness || (c == bestCloseness && entry < best)) {
      best = entry;
      bestCloseness = c;
    }
  }
  ::closedir(dir);
  // With no match in any case the exact spelling is returned, so a new file is spelt as the name
  // was typed.
  return best.empty() ? exact : folder + best;
}

MacroLoad loadMacroFile(const std::string& folder, const std::string& name) {
  if (!isUsableMacroName(name)) return failed(kUnusableName);
  return readMacroFile(existingMacroFilePath(folder, name));
}

bool saveMacroFile(const std::string& folder, const std::string& name, const MacroList& macros,
                   std::string* error) {
  if (!isUsableMacroName(name)) return fail(error, kUnusableName);
  std::string reason;
  // The existing file is resolved first, so a list found as default.mac is rewritten in place
  // rather than beside it as DEFAULT.MAC.
  if (!writeFileAtomic(existingMacroFilePath(folder, name), macroFileBytes(macros), &reason))
    return fail(error, reason);
  return true;
}

bool macroFileExists(const std::string& folder, const std::string& name) {
  if (!isUsableMacroName(name)) return false;
  struct stat st;
  // lstat, so a link counts as present even when it points to nothing.
  return ::lstat(existingMacroFilePath(folder, name).c_str(), &st) == 0;
}

MacroDelete deleteMacroFile(const std::string& folder, const std::string& name, std::string* error) {
  if (!isUsableMacroName(name)) {
    fail(error, kUnusableName);
    return MacroDelete::Failed;
  }
  const std::string path = existingMacroFilePath(folder, name);
  if (::unlink(path.c_str()) == 0) return MacroDelete::Deleted;
  // Missing is reported without touching *error; only the Failed outcome sets it.
  if (errno == ENOENT) return MacroDelete::Missing;
  fail(error, std::strerror(errno));
  return MacroDelete::Failed;
}

std::vector<std::string> macroNamesOnOffer(const std::string& folder) {
  // DEFAULT is offered even when its file is absent; its own file is skipped below so that the
  // name appears once.
  std::vector<std::string> names{kDefaultMacroList};
  const std::string listed = folderForListing(folder);
  DIR* dir = ::opendir(listed.c_str());
  if (!dir) return names;
  // A separator is added here for stat, unlike the file paths built elsewhere, which use the
  // folder string as it is.
  const std::string prefix = listed.back() == '/' ? listed : listed + '/';
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (!hasMacroExtension(entry)) continue;
    const std::string name = entry.substr(0, entry.size() - kExtension.size());
    if (equalIgnoringCase(name, kDefaultMacroList) || !isUsableMacroName(name)) continue;
    struct stat st;
    // stat follows links, so a link to a regular file is offered, while folders, devices and links
    // to nothing are not.
    if (::stat((prefix + entry).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace msm
