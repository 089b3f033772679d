#pragma once
// The capture file: one stream held open while a capture runs, committed to
// disk by closing and reopening it, and ended with the closing lines.
#include <QDateTime>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace msm {

class CaptureStream {
 public:
  CaptureStream();
  ~CaptureStream();
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  // folder + name + ".LOG"
  static std::string CAPTURE_PATH(const std::string& folder, std::string_view name);
  // A name that keeps the file inside the working folder: not empty, no '/'
  // and no NUL (which would cut the path short and drop the extension).
  static bool CAPTURE_NAME_ALLOWED(std::string_view name);
  // The three header lines of a normal capture, each ended by CR LF.
  static std::string CAPTURE_HEADER(std::string_view settingsText, const QDateTime& now);
  // The two closing lines, each ended by CR LF.
  static std::string CAPTURE_CLOSING(const QDateTime& now);

  // Starts a capture of name in folder; plain mode ("[PLAIN]" in the name)
  // is taken from the name. False, with a reason for the user, when the name
  // is refused or the file cannot be opened; nothing is open then.
  bool start(const std::string& folder, std::string_view name, std::string_view settingsText,
             const QDateTime& now, std::string* error);
  // The same for a path already built (no check of the name in it). Normal
  // mode replaces an existing file and writes the header; plain mode
  // continues it without one. Named apart from start() so that a name given
  // as a literal cannot slip into `plain`.
  bool startAt(const std::string& path, bool plain, std::string_view settingsText, const QDateTime& now,
               std::string* error);

  // Appends a record to the buffer; it reaches the disk at the next commit
  // or close. False when nothing is open or the write failed.
  bool write(std::string_view record);

  // Closes and reopens the file so that everything so far reaches the disk,
  // following a rename of the capture to the file of the current name (no
  // header there). When the current name is refused or its file cannot be
  // opened, the capture goes on in the file it had and the result is false.
  bool commit(const std::string& folder, std::string_view name, std::string* error);
  bool commitAt(const std::string& pathNow, std::string* error);

  // Writes the closing lines and closes; nothing happens when not open.
  void close(const QDateTime& now);

  bool isOpen() const { return file_ != nullptr; }
  // The file being written (empty when none).
  const std::string& path() const { return path_; }

 private:
  bool open(const std::string& path, std::string* error);
  bool closeFile();

  std::FILE* file_ = nullptr;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace msm
