#pragma once
// The kernel's own termios2 (TCGETS2/TCSETS2): it carries the speed as a
// number, custom rates included. Declared here because <asm/termbits.h>
// clashes with <termios.h>.
#include <sys/ioctl.h>
#include <termios.h>

namespace msm {

struct KernelTermios2 {
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed, c_ospeed;
};
static_assert(sizeof(KernelTermios2) == 44, "layout of the kernel's struct termios2");

inline const unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
inline const unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);
constexpr tcflag_t kOtherBaud = 0010000;  // BOTHER: the speed is the number itself

}  // namespace msm
