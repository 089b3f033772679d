#pragma once
// The line settings an application sets on a pseudo-terminal, read and
// written through the master (termios calls on the master act on the slave).
#include <cstdint>

namespace msm {

struct PtyLine {
  uint32_t baud = 0;  // 0: hang up (B0)
  bool twoStops = false;
  // The kernel tells the master of termios changes only while this is set.
  bool extproc = false;
  // What a pty keeps of an application's line: the speed and the stop bits.
  bool sameLine(const PtyLine& o) const { return baud == o.baud && twoStops == o.twoStops; }
};

// Each returns 0, or the errno of the failing call.
int readPtyLine(int master, PtyLine* out);
// Sets the speed (when above 0) and the stop bits (when 0 or 2; -1 keeps
// them). A standard speed keeps its code so plain termios readers see it too.
int setPtyLine(int master, uint32_t baud, int stopBits);
// Raw, no echo, plus EXTPROC so that the master hears of every termios change.
// Speed and stop bits stay as they are. A line raw already is not touched,
// and *changed (when given) says whether it was.
int makePtyRaw(int master, bool* changed = nullptr);

}  // namespace msm
