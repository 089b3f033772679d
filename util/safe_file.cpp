#include "util/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace msm {

namespace {

OpenedFile outcome(OpenStatus status, std::string reason) {
  OpenedFile result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

OpenedFile systemFailure(int err) {
  return outcome(err == ENOENT ? OpenStatus::Missing : OpenStatus::Failed, std::strerror(err));
}

OpenedFile notRegular(mode_t mode) {
  return outcome(OpenStatus::Refused, "it is " + fileKindText(mode) + ", not a regular file");
}

OpenedFile linkRefused() {
  return outcome(OpenStatus::Refused, "it is a symbolic link; only a regular file is written");
}

// The descriptor is kept only when it really is a regular file: what stood
// there may have been swapped between the look and the opening.
OpenedFile keepIfRegular(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return outcome(OpenStatus::Failed, std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular(st.st_mode);
  }
  OpenedFile result;
  result.status = OpenStatus::Opened;
  result.file = FileHandle(fd);
  return result;
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int FileHandle::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileHandle::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string fileKindText(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "a regular file";
    case S_IFDIR:
      return "a folder";
    case S_IFIFO:
      return "a FIFO";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    case S_IFLNK:
      return "a symbolic link";
    default:
      return "a special file";
  }
}

OpenedFile openForReading(const std::string& path) {
  // Looked at before opening: opening a device can itself act (a serial
  // port's modem lines, a tape's rewind), so only a regular file is opened.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return systemFailure(errno);
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return outcome(OpenStatus::Refused, "it is a symbolic link to nothing");
    return outcome(OpenStatus::Failed, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return notRegular(st.st_mode);
  // O_NONBLOCK keeps a FIFO swapped in meanwhile from blocking the opening;
  // it changes nothing for a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return systemFailure(errno);
  return keepIfRegular(fd);
}

OpenedFile openForAppending(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return linkRefused();
    if (!S_ISREG(st.st_mode)) return notRegular(st.st_mode);
  } else if (errno != ENOENT) {
    return outcome(OpenStatus::Failed, std::strerror(errno));
  }
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    // Something was planted between the look and the opening.
    if (errno == ELOOP) return linkRefused();
    if (errno == ENXIO) return notRegular(S_IFIFO);
    return outcome(OpenStatus::Failed, std::strerror(errno));
  }
  return keepIfRegular(fd);
}

ssize_t readFully(int fd, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return ssize_t(got);
}

}  // namespace msm
