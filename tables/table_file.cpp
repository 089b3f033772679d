/*
 * Writes and reads translation table files: 256 escaped entry lines, then five settings lines,
 * each ended by CR LF. Writing builds the whole file as one string. Reading feeds the file in 64
 * KiB pieces to TableFileParser, whose state carries a half line and a pending CR from one piece
 * to the next. The parser stops once all 261 lines or the byte bound are reached, and finish then
 * closes an unended last line. The file also builds table paths and lists the table names found in
 * a folder.
 */
#include "tables/table_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/numbers.h"
#include "util/safe_file.h"

namespace msm {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char kEOF = '\x1A';
constexpr char kCRMark = '\xFE';
constexpr const char* kLFText = "//10//";
constexpr const char* kEOFText = "//26//";
constexpr size_t kEntryLines = 256;
constexpr size_t kSettingsLines = 5;

// Every occurrence of `from`, left to right without overlap, replaced by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // Matches are found left to right and never overlap; for example, "a\nb\n" with "\n" replaced by
  // "//10//" gives "a//10//b//10//".
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string escapeEntry(std::string_view entry) {
  // After these steps no CR or LF is left to end a line early; for example, "A\r\nB" becomes "A",
  // byte 254, "//10//B".
  std::string s = replaceAll(entry, std::string_view(&kCR, 1), std::string_view(&kCRMark, 1));
  s = replaceAll(s, std::string_view(&kLF, 1), kLFText);
  return replaceAll(s, std::string_view(&kEOF, 1), kEOFText);
}

std::string unescapeEntry(std::string_view line) {
  std::string s = replaceAll(line, std::string_view(&kCRMark, 1), std::string_view(&kCR, 1));
  s = replaceAll(s, kLFText, std::string_view(&kLF, 1));
  return replaceAll(s, kEOFText, std::string_view(&kEOF, 1));
}

std::string tableFileBytes(const CarTable& table, const PanelSettings& settings) {
  std::string out;
  for (const std::string& entry : table) {
    out += escapeEntry(entry);
    out += "\r\n";
  }
  // The settings follow the entries in file order and are written without escaping.
  for (const std::string* text :
       {&settings.baud, &settings.parity, &settings.dataBits, &settings.stopBits, &settings.port}) {
    out += *text;
    out += "\r\n";
  }
  return out;
}

void TableFileParser::feed(std::string_view bytes) {
  if (done_) return;
  // The input is cut at the overall bound: with consumed_ 1000 bytes short of kTableFileLimit,
  // only the next 1000 bytes are looked at.
  bytes = bytes.substr(0, kTableFileLimit - consumed_);
  consumed_ += bytes.size();
  size_t i = 0;
  while (i < bytes.size() && !done_) {
    // A CR ended the previous piece, so an LF at the head of this one completes that CR LF and
    // makes no empty line. For example, the pieces "A\r" and "\nB" give the lines "A" and "B".
    if (afterCR_) {
      afterCR_ = false;
      if (bytes[i] == kLF) {
        ++i;
        continue;
      }
    }
    const size_t end = bytes.find_first_of("\r\n", i);
    const size_t stop = end == std::string_view::npos ? bytes.size() : end;
    if (stop > i) {
      lineStarted_ = true;
      // At most kTableLineLimit bytes of a line are kept; the rest is dropped, but the line still
      // ends at its own CR or LF.
      line_.append(bytes.data() + i, std::min(kTableLineLimit - line_.size(), stop - i));
    }
    if (end == std::string_view::npos) break;
    afterCR_ = bytes[end] == kCR;
    endLine();
    i = end + 1;
  }
  // Reaching the bound ends reading even in the middle of a line, and finish still closes that
  // line.
  if (consumed_ == kTableFileLimit) done_ = true;
}

void TableFileParser::endLine() {
  // The first 256 lines are entries, unescaped, and the next five are settings, kept raw; done_ is
  // set when the fifth setting arrives, so later feeds do nothing.
  if (contents_.entries.size() < kEntryLines)
    contents_.entries.push_back(unescapeEntry(line_));
  else if (contents_.settings.size() < kSettingsLines)
    contents_.settings.push_back(line_);
  if (contents_.settings.size() == kSettingsLines) done_ = true;
  line_.clear();
  lineStarted_ = false;
}

TableFileContents TableFileParser::finish() {
  // Only a started line counts: "A\r\n" gives one entry, and "A\r\nB" gives two.
  if (lineStarted_) endLine();
  return std::move(contents_);
}

TableFileContents parseTableFile(std::string_view bytes) {
  TableFileParser parser;
  parser.feed(bytes);
  return parser.finish();
}

TableFileRead readTableFile(const std::string& path) {
  TableFileRead result;
  OpenedFile opened = openForReading(path);
  // Missing keeps the default status, empty contents and an empty reason.
  if (opened.status == OpenStatus::Missing) return result;
  // Unreadable is set before the checks, so each early return below carries it.
  result.status = TableFileStatus::Unreadable;
  if (opened.status != OpenStatus::Opened) {
    result.reason = opened.reason;
    return result;
  }
  TableFileParser parser;
  std::vector<char> buffer(64 * 1024);
  while (!parser.done()) {
    const ssize_t n = readFully(opened.file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // Half a table is not the user's table: keep the file out of harm's way.
      result.reason = std::strerror(errno);
      return result;
    }
    parser.feed(std::string_view(buffer.data(), size_t(n)));
    if (size_t(n) < buffer.size()) break;
  }
  result.status = TableFileStatus::Read;
  result.contents = parser.finish();
  return result;
}

std::string panelTextFromLine(int index, std::string_view line) {
  // Parity and stop bits are texts of their lists; the others are numbers.
  if (index == 0 || index == 2 || index == 4) return plainDecimal(readNumber(line));
  return std::string(line);
}

std::string tablePath(const std::string& folder, const std::string& name) { return folder + name + ".CFG"; }

std::vector<std::string> tableNames(const std::string& folder) {
  static const std::string ext = ".CFG";
  std::vector<std::string> names;
  // The slash is added only after opendir, so both "dir" and "dir/" give a correct path for stat.
  std::string dirPath = folder.empty() ? std::string(".") : folder;
  DIR* dir = opendir(dirPath.c_str());
  if (!dir) return names;
  if (dirPath.back() != '/') dirPath += '/';
  while (const dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
    struct stat st;
    // stat follows links, so a link to a regular file is listed, while a folder or a dangling link
    // named like a table is not.
    if (stat((dirPath + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(name.substr(0, name.size() - ext.size()));
  }
  closedir(dir);
  return names;
}

}  // namespace msm
