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
std::string ESCAPE_ENTRY(std::string_view entry);
// The reverse, in the same order.
std::string UNESCAPE_ENTRY(std::string_view line);

// The whole file, 261 lines each ended by CR LF.
std::string TABLE_FILE_BYTES(const CarTable& table, const PanelSettings& settings);

// What a file holds, line by line; a short file leaves the rest unset.
struct TableFileContents {
  std::vector<std::string> entries;              // up to 256, unescaped
  std::vector<std::string> settings;             // up to 5 raw lines
};
TableFileContents PARSE_TABLE_FILE(std::string_view bytes);

// folder + name + ".CFG"
std::string TABLE_PATH(const std::string& folder, const std::string& name);

// Names of the table files in folder (the listing's order, extension
// dropped; names of 4 characters or fewer left out).
std::vector<std::string> TABLE_NAMES(const std::string& folder);

}  // namespace msm
