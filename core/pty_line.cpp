#include "core/pty_line.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include "core/termios2.h"

namespace msm {
namespace {

const struct {
  speed_t code;
  uint32_t baud;
} kSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},         {B150, 150},
    {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},       {B1800, 1800},
    {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000}};

uint32_t speedValue(speed_t code) {
  for (const auto& s : kSpeeds)
    if (s.code == code) return s.baud;
  return 0;
}

speed_t speedCode(uint32_t baud) {
  for (const auto& s : kSpeeds)
    if (s.baud == baud) return s.code;
  return 0;
}

}  // namespace

int readPtyLine(int master, PtyLine* out) {
  KernelTermios2 t2{};
  if (::ioctl(master, kGetTermios2, &t2) == 0) {
    // B0 keeps the last number in c_ospeed; the code says it is a hang-up.
    out->baud = (t2.c_cflag & CBAUD) == B0 ? 0 : uint32_t(t2.c_ospeed);
    out->twoStops = (t2.c_cflag & CSTOPB) != 0;
    out->extproc = (t2.c_lflag & EXTPROC) != 0;
    return 0;
  }
  termios t{};
  if (::tcgetattr(master, &t) != 0) return errno;
  out->baud = speedValue(cfgetospeed(&t));
  out->twoStops = (t.c_cflag & CSTOPB) != 0;
  out->extproc = (t.c_lflag & EXTPROC) != 0;
  return 0;
}

int setPtyLine(int master, uint32_t baud, int stopBits) {
  KernelTermios2 t{};
  if (::ioctl(master, kGetTermios2, &t) != 0) return errno;
  if (baud > 0) {
    const speed_t code = speedCode(baud);
    t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD)) | (code ? code : kOtherBaud);
    t.c_ispeed = t.c_ospeed = speed_t(baud);
  }
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  if (stopBits == 0) t.c_cflag &= ~tcflag_t(CSTOPB);
  return ::ioctl(master, kSetTermios2, &t) == 0 ? 0 : errno;
}

int makePtyRaw(int master, bool* changed) {
  termios was{};
  if (::tcgetattr(master, &was) != 0) return errno;
  termios t = was;
  cfmakeraw(&t);
  t.c_lflag |= EXTPROC;
  const bool same = t.c_iflag == was.c_iflag && t.c_oflag == was.c_oflag && t.c_cflag == was.c_cflag &&
                    t.c_lflag == was.c_lflag && t.c_cc[VMIN] == was.c_cc[VMIN] &&
                    t.c_cc[VTIME] == was.c_cc[VTIME];
  if (changed) *changed = !same;
  if (same) return 0;
  return ::tcsetattr(master, TCSANOW, &t) == 0 ? 0 : errno;
}

}  // namespace msm
