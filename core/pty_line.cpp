/*
 * Reads, sets and makes raw a pty's line through its master. readPtyLine tries the termios2 ioctl
 * for the exact speed and falls back to tcgetattr, where only standard speeds can be told.
 * setPtyLine reads termios2, changes only what it was asked to, and writes it back. makePtyRaw
 * compares before writing, so a line already raw gets no tcsetattr.
 */
#include "core/pty_line.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include "core/termios2.h"

namespace msm {

int readPtyLine(int master, PtyLine* out) {
  KernelTermios2 t2{};
  if (::ioctl(master, kGetTermios2, &t2) == 0) {
    // B0 keeps the last number in c_ospeed; the code says it is a hang-up.
    out->baud = (t2.c_cflag & CBAUD) == B0 ? 0 : uint32_t(t2.c_ospeed);
    out->twoStops = (t2.c_cflag & CSTOPB) != 0;
    out->extproc = (t2.c_lflag & EXTPROC) != 0;
    return 0;
  }
  // Fallback when the termios2 ioctl fails: the speed is known only as a code, mapped back to a
  // number.
  termios t{};
  if (::tcgetattr(master, &t) != 0) return errno;
  out->baud = standardSpeedValue(cfgetospeed(&t));
  out->twoStops = (t.c_cflag & CSTOPB) != 0;
  out->extproc = (t.c_lflag & EXTPROC) != 0;
  return 0;
}

int setPtyLine(int master, uint32_t baud, int stopBits) {
  KernelTermios2 t{};
  if (::ioctl(master, kGetTermios2, &t) != 0) return errno;
  if (baud > 0) {
    const speed_t code = standardSpeedCode(baud);
    // With no standard code (0), kOtherBaud is set and the number lives in c_ispeed and c_ospeed
    // alone.
    t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD)) | (code ? code : kOtherBaud);
    t.c_ispeed = t.c_ospeed = speed_t(baud);
  }
  // Any stopBits other than 0 or 2 leaves CSTOPB as it was.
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
  // Only the flag words and VMIN/VTIME decide whether the line is already raw.
  const bool same = t.c_iflag == was.c_iflag && t.c_oflag == was.c_oflag && t.c_cflag == was.c_cflag &&
                    t.c_lflag == was.c_lflag && t.c_cc[VMIN] == was.c_cc[VMIN] &&
                    t.c_cc[VTIME] == was.c_cc[VTIME];
  if (changed) *changed = !same;
  if (same) return 0;
  return ::tcsetattr(master, TCSANOW, &t) == 0 ? 0 : errno;
}

}  // namespace msm
