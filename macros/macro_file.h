#pragma once
// Macro lists: one file per list in the working folder, named after the list
// with the extension ".MAC", one macro a line with CR LF after every line.
// Entries are bytes kept exactly as typed; escapes stay unexpanded.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace msm {

using MacroList = std::vector<std::string>;

// The list that is always on offer, whether or not its file exists.
inline constexpr const char* kDefaultMacroList = "DEFAULT";

// A macro file larger than this is refused: lists are typed by hand, and a
// huge file (or one that keeps growing) must not fill the memory. 256 KiB
// is thousands of macros, and still shows in the list within a second.
inline constexpr size_t kMaxMacroFileBytes = size_t(1) << 18;

// The lines of a file. A line ends at CR LF, at a lone CR or at a lone LF
// (a file edited with Unix line ends still loads); a last line without a
// line end counts; every other byte, NUL included, is kept.
MacroList parseMacroFile(std::string_view bytes);
// Every entry followed by CR LF; an empty list gives no bytes at all.
std::string macroFileBytes(const MacroList& macros);

// Characters the name box refuses as keys: "." (the extension is always
// ".MAC") and those a usable name may not hold.
bool isRefusedNameCharacter(char c);
// A name designates exactly one file of the working folder: it holds no
// "/" or NUL (which would lead out of the folder or cut the path short) and
// no "*" or "?" (which elsewhere would stand for other files).
bool isUsableMacroName(std::string_view name);

// folder + name + ".MAC", the file a new list of that name is written to.
std::string macroFilePath(const std::string& folder, const std::string& name);
// The file that holds the list now. Names are compared without regard to
// letter case, as the names on offer are, so "DEFAULT" finds default.mac;
// among several such files the one spelt most like folder + name + ".MAC"
// is taken. When none exists, macroFilePath().
std::string existingMacroFilePath(const std::string& folder, const std::string& name);

struct MacroLoad {
  enum class Outcome { Missing, Loaded, Failed };
  Outcome outcome = Outcome::Missing;
  MacroList macros;   // when Loaded
  std::string error;  // when Failed: the reason, as the system words it where it has one
};
// Reads the list's file. No file is Missing, not a failure. Only a regular
// file (a link to one is followed) is opened; anything else standing under
// the name (a folder, a FIFO, a device, a link to nothing) is a failure.
MacroLoad loadMacroFile(const std::string& folder, const std::string& name);

// Replaces the list's file (or creates folder + name + ".MAC") with the
// whole list, atomically: on failure the old file is untouched and *error
// holds the reason.
bool saveMacroFile(const std::string& folder, const std::string& name, const MacroList& macros,
                   std::string* error);

// Whether any file answers to the name in the folder.
bool macroFileExists(const std::string& folder, const std::string& name);

enum class MacroDelete { Deleted, Missing, Failed };
// Removes the list's file: a link is removed, never what it points to.
MacroDelete deleteMacroFile(const std::string& folder, const std::string& name, std::string* error);

// "DEFAULT" first, then the name of each regular file of the folder whose
// name ends in ".MAC" in any letter case, in the order the folder lists
// them, extension dropped and letter case kept. Names that read "DEFAULT" in
// any case are not repeated; names that could not be used are left out.
std::vector<std::string> macroNamesOnOffer(const std::string& folder);

}  // namespace msm
