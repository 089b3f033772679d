#pragma once
// Opening the program's own files by name (tables, captures, macro lists)
// without ever blocking and without ever writing through a link: a FIFO, a
// device or a socket planted under such a name would otherwise hang the
// window in open() or take the traffic somewhere else.
#include <sys/types.h>

#include <string>

namespace msm {

// A descriptor that closes itself.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

enum class OpenStatus {
  Opened,   // a regular file, open
  Missing,  // nothing stands under the name (or its folder is missing)
  Refused,  // something stands there that is not a regular file
  Failed,   // the system refused it (permission, I/O error, ...)
};

struct OpenedFile {
  OpenStatus status = OpenStatus::Missing;
  FileHandle file;     // open only when Opened
  std::string reason;  // why not, for the user; empty when Opened
};

// "a folder", "a FIFO", "a character device", ... for what mode says a file is.
std::string fileKindText(mode_t mode);

// Opens a regular file for reading; a link is followed to its target. A
// dangling link counts as Refused, not Missing: something is there.
OpenedFile openForReading(const std::string& path);

// Opens a regular file for appending, creating it (0666 less the umask) when
// there is none. A link under the name is never followed, so nothing outside
// the name's own folder is written.
OpenedFile openForAppending(const std::string& path);

// Reads up to size bytes, retrying interrupted and short reads; fewer only at
// the end of the file. -1 with errno set on a failure.
ssize_t readFully(int fd, char* buffer, size_t size);

}  // namespace msm
