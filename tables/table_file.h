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
TableFileContents parseTableFile(std::string_view bytes);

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
