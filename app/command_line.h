#pragma once
// The program's command line, read before any application object exists:
// --help and --version must answer without a display, without linking COM10
// and without opening a port. Reading it touches nothing; the caller prints
// what it is given and either exits or runs.
#include <optional>
#include <string>
#include <vector>

#include "core/line_settings.h"

namespace msm {

// What the user asked the run to be.
struct RunOptions {
  std::string folder;         // the working folder; empty: the current directory
  bool headless = false;      // no window and no display
  std::string captureName;    // headless: capture into <captureName>.LOG; empty: none
  std::string listenAddress;  // where the network virtual port listens; empty: loopback
  std::string timestamps;     // headless: "wall" or "elapsed" stamps on the records; empty: none
  double gapMs = 0;           // the silence that ends a packet; 0: from the device port's settings
  std::string pcapPath;       // headless: the conversation as pcap into this file; "-": standard output
  // The device port and its line for this run, whatever the table file says
  // (which keeps what it says): a tty, a pty or rfc2217://HOST:PORT; none:
  // the working folder's.
  std::string device;
  std::optional<LineSettings> settings;
};

struct CommandLineOutcome {
  enum class Next { run, exit };
  Next next = Next::run;
  int exitCode = 0;            // meaningful when next is exit
  std::string standardOutput;  // to print before running or exiting
  std::string standardError;
  RunOptions options;  // meaningful when next is run
};

// The arguments without the program's own name (argv[1] onwards).
CommandLineOutcome readCommandLine(const std::vector<std::string>& arguments);
CommandLineOutcome readCommandLine(int argc, const char* const* argv);

// The usage text printed by --help and after an error, ending in a line end.
std::string usageText();
// The one-line answer to --version, ending in a line end.
std::string versionText();

}  // namespace msm
