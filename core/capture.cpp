#include "core/capture.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/recorder.h"

namespace msm {

namespace {

// Large enough that a fast bridge does not hit the disk between commits.
constexpr size_t kBufferSize = 256 * 1024;
constexpr std::string_view kDashes = "------------------------------------------------";

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::string twoDigits(int value) { return std::string{char('0' + value / 10 % 10), char('0' + value % 10)}; }

// "DD/MM/YYYY" and "HH:MM:SS" built by hand: the same digits whatever the
// locale.
std::string dateText(const QDate& date) {
  std::string year = std::to_string(date.year());
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return twoDigits(date.day()) + "/" + twoDigits(date.month()) + "/" + year;
}

std::string timeText(const QTime& time) {
  return twoDigits(time.hour()) + ":" + twoDigits(time.minute()) + ":" + twoDigits(time.second());
}

std::string refusedName(std::string_view name) {
  if (name.empty()) return "No capture name given.";
  return "The capture name \"" + std::string(name.substr(0, name.find('\0'))) +
         "\" is refused: it may not contain '/', so that the file stays in the working folder.";
}

}  // namespace

CaptureStream::CaptureStream() : buffer_(new char[kBufferSize]) {}

CaptureStream::~CaptureStream() { closeFile(); }

std::string CaptureStream::CAPTURE_PATH(const std::string& folder, std::string_view name) {
  std::string path = folder;
  path.append(name).append(".LOG");
  return path;
}

bool CaptureStream::CAPTURE_NAME_ALLOWED(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string CaptureStream::CAPTURE_HEADER(std::string_view settingsText, const QDateTime& now) {
  std::string header = "CONFIG: ";
  header.append(settingsText).append("\r\n");
  header += "  DATE: " + dateText(now.date()) + "  TIME: " + timeText(now.time()) + "\r\n";
  header.append(kDashes).append("\r\n");
  return header;
}

std::string CaptureStream::CAPTURE_CLOSING(const QDateTime& now) {
  std::string closing =
      "[END CAPTURE] DATE: " + dateText(now.date()) + "  TIME: " + timeText(now.time()) + "\r\n";
  closing.append(kDashes).append("\r\n");
  return closing;
}

bool CaptureStream::start(const std::string& folder, std::string_view name, std::string_view settingsText,
                          const QDateTime& now, std::string* error) {
  if (!CAPTURE_NAME_ALLOWED(name)) {
    setError(error, refusedName(name));
    return false;
  }
  return startAt(CAPTURE_PATH(folder, name), IS_PLAIN_CAPTURE(name), settingsText, now, error);
}

bool CaptureStream::startAt(const std::string& path, bool plain, std::string_view settingsText,
                            const QDateTime& now, std::string* error) {
  closeFile();
  // A new normal capture replaces the old file; if it cannot be removed the
  // opening below tells why.
  if (!plain) ::unlink(path.c_str());
  if (!open(path, error)) return false;
  if (!plain) write(CAPTURE_HEADER(settingsText, now));
  return true;
}

bool CaptureStream::write(std::string_view record) {
  if (!file_) return false;
  return std::fwrite(record.data(), 1, record.size(), file_) == record.size();
}

bool CaptureStream::commit(const std::string& folder, std::string_view name, std::string* error) {
  if (!CAPTURE_NAME_ALLOWED(name)) {
    // Still commit what was written, to the file we have.
    std::string keep = path_;
    if (file_ && !keep.empty()) commitAt(keep, nullptr);
    setError(error, refusedName(name));
    return false;
  }
  return commitAt(CAPTURE_PATH(folder, name), error);
}

bool CaptureStream::commitAt(const std::string& pathNow, std::string* error) {
  if (!file_) {
    setError(error, "No capture file is open.");
    return false;
  }
  std::string old = path_;
  bool flushed = closeFile();
  int flushErrno = errno;
  if (open(pathNow, error)) {
    if (!flushed) setError(error, "Cannot write " + old + ": " + std::strerror(flushErrno));
    return flushed;
  }
  // The new file cannot be had: go on in the old one rather than lose the
  // records that follow.
  open(old, nullptr);
  return false;
}

void CaptureStream::close(const QDateTime& now) {
  if (!file_) return;
  write(CAPTURE_CLOSING(now));
  closeFile();
}

bool CaptureStream::open(const std::string& path, std::string* error) {
  // 'e': the descriptor is not handed down to anything the program starts.
  std::FILE* file = std::fopen(path.c_str(), "abe");
  if (!file) {
    setError(error, "Cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  std::setvbuf(file, buffer_.get(), _IOFBF, kBufferSize);
  file_ = file;
  path_ = path;
  return true;
}

bool CaptureStream::closeFile() {
  if (!file_) return true;
  bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  path_.clear();
  return ok;
}

}  // namespace msm
