#pragma once
// Translation table files: 256 escaped entry lines and five port settings
// lines, CR LF, byte-exact.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recorder.h"

namespace msm {

// The five port panel texts kept with a table, in file order.
struct PanelSettings {
  std::string baud;      // AFF_BAUDS
  std::string parity;    // AFF_PARITY
  std::string dataBits;  // AFF_BIT_LENG
  std::string stopBits;  // AFF_STOP_BIT
  std::string port;      // INP_COMM
};

// CR -> byte 254, then LF -> "//10//", then byte 26 -> "//26//".
std::string escapeEntry(std::string_view entry);
// The reverse, in the same order.
std::string unescapeEntry(std::string_view line);

// The whole file, 261 lines each ended by CR LF; the settings texts are
// written exactly as given.
std::string tableFileBytes(const CarTable& table, const PanelSettings& settings);

// What a file holds, line by line; a short file leaves the rest unset.
struct TableFileContents {
  std::vector<std::string> entries;   // up to 256, unescaped
  std::vector<std::string> settings;  // up to 5 raw lines
};
// A line ends at CR, at CR LF or at a lone LF: this system never writes a
// bare LF (entries carry it as "//10//"), so one can only come from a file
// edited elsewhere with Unix line ends, which then still loads. Every other
// byte, NUL and 26 included, stands for itself; 26 is not taken as an end of
// file. A last line without a line end still counts; lines after the 261st
// are ignored.
// Whatever a file holds, reading it costs bounded memory and time: a line
// keeps its first kTableLineLimit bytes and the rest of it up to its line end
// is skipped; no byte past kTableFileLimit is looked at, as no file this
// system writes can be longer with lines of that length.
TableFileContents parseTableFile(std::string_view bytes);

constexpr size_t kTableLineLimit = 64 * 1024;
constexpr size_t kTableFileLimit = 261 * (kTableLineLimit + 2);

// The same reading, fed piece by piece as a file is read.
class TableFileParser {
 public:
  // Takes the next bytes of the file; ignores them once done().
  void feed(std::string_view bytes);
  // All 261 lines are in, or the size bound is reached: no need to read on.
  bool done() const { return done_; }
  // What was read, the last line without a line end included.
  TableFileContents finish();

 private:
  void endLine();

  TableFileContents contents_;
  std::string line_;          // the line so far, at most kTableLineLimit bytes
  bool lineStarted_ = false;  // a byte of the line was seen, kept or not
  bool afterCR_ = false;      // an LF next belongs to the CR before it
  size_t consumed_ = 0;
  bool done_ = false;
};

enum class TableFileStatus {
  Missing,     // nothing stands under the name: the ASCII 2 table applies
  Unreadable,  // something stands there but could not be read: it is the
               // user's, so no save replaces it unless the user asks
  Read,        // a regular file, read; any bytes at all are a table
};

struct TableFileRead {
  TableFileStatus status = TableFileStatus::Missing;
  TableFileContents contents;  // what was read; empty unless Read
  std::string reason;          // Unreadable: the system's reason, for the user
};

// Reads the table file at path without ever blocking: only a regular file
// (links followed) is opened, anything else (a FIFO, a device, a folder, a
// dangling link) is Unreadable with its reason, and so is a file whose
// reading fails half way.
TableFileRead readTableFile(const std::string& path);

// The panel text for settings line `index` (0 baud, 1 parity, 2 data bits,
// 3 stop bits, 4 port number) as a load puts it into the port panel: the
// numeric settings are read leniently and given back as a plain decimal
// ("abc" -> "0", "  19200" -> "19200"); parity and stop bits are returned
// unchanged.
std::string panelTextFromLine(int index, std::string_view line);

// folder + name + ".CFG"
std::string tablePath(const std::string& folder, const std::string& name);

// Names of the table files in folder (the listing's order, extension
// dropped; names of 4 characters or fewer left out). Only regular files
// (links followed) whose names end in ".CFG" exactly: saving always writes
// the upper-case extension, so a "x.cfg" would list a name that cannot be
// loaded. An empty folder text means the current directory; a folder that
// cannot be read gives an empty list.
std::vector<std::string> tableNames(const std::string& folder);

}  // namespace msm
