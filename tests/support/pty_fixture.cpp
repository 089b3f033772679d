/*
 * Implements the pty helpers: a scratch folder, a pty master acting as the device with its slave
 * linked as COM<n>, an application fd opened through that link, and read and write loops. Both
 * ends are non-blocking, so an empty read or a full write returns at once and the loops wait by
 * letting the Qt event loop run a millisecond. The device reads speed and stop bits back from the
 * master.
 */
#include "pty_fixture.h"

#include <QDeadlineTimer>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/termios2.h"

namespace msmtest {

ScratchFolder::ScratchFolder() {
  if (!dir_.isValid()) throw std::runtime_error("no scratch folder");
  // The trailing slash lets callers append a file name directly, as file() and PtyDevice's link
  // do.
  path_ = dir_.path().toStdString() + "/";
}

std::string readFor(int fd, size_t want, int timeoutMs) {
  std::string out;
  QDeadlineTimer deadline(timeoutMs);
  char buf[65536];
  // A read of zero or an error such as EAGAIN both fall to the short wait. Only the deadline or
  // enough bytes end the loop, so the result may run past want when one read brings more.
  while (out.size() < want && !deadline.hasExpired()) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
      continue;
    }
    // Nothing now: let the program under test run for a moment.
    QTest::qWait(1);
  }
  return out;
}

bool writeAll(int fd, const std::string& data, int timeoutMs) {
  size_t done = 0;
  QDeadlineTimer deadline(timeoutMs);
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    // EAGAIN (the other side not drained yet) and EINTR wait and retry until the deadline; any
    // other error gives up at once.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (deadline.hasExpired()) return false;
    QTest::qWait(1);
  }
  return true;
}

std::string everyByteValue() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += char(i);
  return s;
}

std::string testPattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (auto& c : s) {
    // A linear congruential step; the byte kept is bits 16 to 23 of the state.
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

static void makeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
}

PtyDevice::PtyDevice(const std::string& folder, int n) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pty");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pty name");
  slave_ = name;
  makeRaw(master_);
  peer_ = ioctl(master_, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  link_ = folder + "COM" + std::to_string(n);
  ::unlink(link_.c_str());
  if (::symlink(slave_.c_str(), link_.c_str()) != 0) throw std::runtime_error("no link");
}

PtyDevice::~PtyDevice() {
  ::unlink(link_.c_str());
  if (peer_ >= 0) ::close(peer_);
  if (master_ >= 0) ::close(master_);
}

unsigned PtyDevice::baud() const {
  // termios2: the speed as a number, custom rates included.
  msm::KernelTermios2 t{};
  if (ioctl(master_, msm::kGetTermios2, &t) != 0) return 0;
  return t.c_ospeed;
}

bool PtyDevice::twoStopBits() const {
  termios t{};
  return tcgetattr(master_, &t) == 0 && (t.c_cflag & CSTOPB) != 0;
}

PtyApp::PtyApp(const std::string& linkPath) {
  fd_ = ::open(linkPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

PtyApp::~PtyApp() { close(); }

void PtyApp::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

static speed_t speedOf(unsigned baud) {
  switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // Any other rate maps to B0, which setBaud passes on as is.
    default: return B0;
  }
}

bool PtyApp::setBaud(unsigned baud) {
  termios t{};
  if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return false;
  cfsetispeed(&t, speedOf(baud));
  cfsetospeed(&t, speedOf(baud));
  return tcsetattr(fd_, TCSANOW, &t) == 0;
}

bool PtyApp::setStopBits(int stopBits) {
  termios t{};
  if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return false;
  if (stopBits == 2)
    t.c_cflag |= CSTOPB;
  else
    t.c_cflag &= ~tcflag_t(CSTOPB);
  return tcsetattr(fd_, TCSANOW, &t) == 0;
}

}  // namespace msmtest
