#pragma once
// The kernel's own termios2 (TCGETS2/TCSETS2): it carries the speed as a
// number, custom rates included. Declared here because <asm/termbits.h>
// clashes with <termios.h>.
#include <sys/ioctl.h>
#include <termios.h>

#include <cstdint>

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

// The speeds with a code of their own. A line set to one of them by its code
// shows it to readers that know only the codes (tcgetattr, stty) as well.
struct StandardSpeed {
  speed_t code;
  uint32_t baud;
};
inline constexpr StandardSpeed kStandardSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},         {B150, 150},
    {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},       {B1800, 1800},
    {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000}};

// The code of a standard speed; 0 for any other.
inline speed_t standardSpeedCode(uint32_t baud) {
  for (const StandardSpeed& s : kStandardSpeeds)
    if (s.baud == baud) return s.code;
  return 0;
}
// The speed of a code; 0 for none.
inline uint32_t standardSpeedValue(speed_t code) {
  for (const StandardSpeed& s : kStandardSpeeds)
    if (s.code == code) return s.baud;
  return 0;
}

}  // namespace msm
