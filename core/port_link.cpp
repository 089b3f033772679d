#include "core/port_link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstring>

namespace msm {
namespace {

QString pathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QString failure(const QString& what, int err) {
  return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

std::string linkTarget(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, size_t(n));
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string PortLink::lockPathFor(const std::string& folder, const std::string& name) {
  return folder + "." + name + ".lock";
}

bool PortLink::claim(const std::string& folder, const std::string& name, QString* error) {
  release();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    *error = QStringLiteral("\"%1\" cannot name a port").arg(pathText(name));
    return false;
  }
  const std::string link = folder + name;
  const std::string lockPath = lockPathFor(folder, name);
  const QString cannot = QStringLiteral("Cannot create the link ") + pathText(link);

  // The holder removes the lock file while it still holds it, so a lock won
  // on a file no longer at that path is worth nothing: open it again.
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      *error = failure(cannot, errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      *error = err == EWOULDBLOCK ? QStringLiteral("%1 is in use by another program").arg(pathText(name))
                                  : failure(cannot, err);
      return false;
    }
    struct stat locked {
    }, named{};
    if (::fstat(fd, &locked) != 0 || ::stat(lockPath.c_str(), &named) != 0 || !sameFile(locked, named)) {
      ::close(fd);
      fd = -1;
      if (attempt == 10) {
        *error = cannot + QStringLiteral(": its lock file keeps changing");
        return false;
      }
    }
  }
  folder_ = folder;
  name_ = name;
  link_ = link;
  lockPath_ = lockPath;
  lockFd_ = fd;

  // The lock is ours, so whoever recorded targets in it has gone.
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = failure(cannot, errno);
  } else if (S_ISDIR(st.st_mode)) {
    *error = cannot + QStringLiteral(": a folder of that name is in the way");
  } else if (!S_ISLNK(st.st_mode)) {
    *error = cannot + QStringLiteral(": a file of that name is in the way");
  } else {
    const std::string target = linkTarget(link);
    const std::string made = recorded();
    for (size_t at = 0; at < made.size();) {
      size_t end = made.find('\n', at);
      if (end == std::string::npos) end = made.size();
      std::string line = made.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line == target) {
        replaced_ = target;
        return true;
      }
      at = end + 1;
    }
    *error = QStringLiteral("%1 is a link to %2 that this program did not make")
                 .arg(pathText(name), pathText(target));
  }
  // Refused: a record of a dead instance stays as it was found.
  drop(recorded().empty());
  return false;
}

bool PortLink::publish(const std::string& target, QString* error) {
  if (lockFd_ < 0) {
    *error = QStringLiteral("The port's name is not claimed");
    return false;
  }
  const QString cannot = QStringLiteral("Cannot create the link ") + pathText(link_);
  // Both targets are recorded while the link switches, so that a crash in
  // between leaves a link the next instance knows as ours.
  const std::string old = target_.empty() ? replaced_ : target_;
  if (!record(target + "\r\n" + (old.empty() ? std::string() : old + "\r\n"), error)) return false;
  // Made under a temporary name and renamed into place: the name never
  // points nowhere while it switches.
  const std::string temp = folder_ + "." + name_ + "." + std::to_string(::getpid()) + ".tmp";
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    *error = failure(cannot, errno);
    return false;
  }
  if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    *error = failure(cannot, err);
    return false;
  }
  target_ = target;
  replaced_.clear();
  return record(target + "\r\n", error);
}

void PortLink::release() {
  if (lockFd_ < 0) return;
  // Someone else's entry of that name is not ours to remove.
  if (!target_.empty() && linkTarget(link_) == target_) ::unlink(link_.c_str());
  drop(true);
}

void PortLink::drop(bool removeLockFile) {
  // Removed while still locked: see claim() for the other side.
  struct stat locked {
  }, named{};
  if (removeLockFile && ::fstat(lockFd_, &locked) == 0 && ::stat(lockPath_.c_str(), &named) == 0 &&
      sameFile(locked, named))
    ::unlink(lockPath_.c_str());
  ::close(lockFd_);
  lockFd_ = -1;
  folder_.clear();
  name_.clear();
  link_.clear();
  lockPath_.clear();
  target_.clear();
  replaced_.clear();
}

bool PortLink::record(const std::string& text, QString* error) {
  if (::ftruncate(lockFd_, 0) != 0 ||
      ::pwrite(lockFd_, text.data(), text.size(), 0) != ssize_t(text.size())) {
    *error = failure(QStringLiteral("Cannot write the lock file ") + pathText(lockPath_), errno);
    return false;
  }
  return true;
}

std::string PortLink::recorded() const {
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(lockFd_, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, size_t(n));
    at += n;
    if (text.size() > 65536) break;
  }
  return text;
}

}  // namespace msm
