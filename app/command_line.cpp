/*
 * Turns the program's arguments into one of two outcomes: a finished answer with its text and exit
 * status (help, version or a usage error), or the options for a run. readCommandLine reads the
 * arguments once, in order. It accepts --name VALUE or --name=VALUE and checks each value that can
 * be judged on its own as it is read. After the loop it checks the rules that tie options
 * together, such as the options that need --headless and the parsing of --gap. Nothing is printed
 * or opened here: the caller prints the outcome's texts and then exits or runs.
 */
#include "app/command_line.h"

#include "app/program_version.h"
#include "core/net/net_addresses.h"

#include <locale>
#include <sstream>

namespace msm {

namespace {

// Used for --help and --version, both with status 0; the text goes to standard output and next is
// exit.
CommandLineOutcome finished(int exitCode, std::string out) {
  CommandLineOutcome outcome;
  outcome.next = CommandLineOutcome::Next::exit;
  outcome.exitCode = exitCode;
  outcome.standardOutput = std::move(out);
  return outcome;
}

// A wrong command line: one line saying what is wrong, then how it is used,
// both on standard error, and the exit status of a usage error.
CommandLineOutcome refused(const std::string& why) {
  // The message starts with the program's name, as in "name: unrecognized option '--x'", and the
  // full usage text follows it, so it can run to many lines.
  CommandLineOutcome outcome;
  outcome.next = CommandLineOutcome::Next::exit;
  outcome.exitCode = 2;
  outcome.standardError = std::string(programName) + ": " + why + "\n" + usageText();
  return outcome;
}

// rfind from position 0 matches only at the very start, so "-" itself starts with "-" and the
// check costs no more than one comparison.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string usageText() {
  const std::string name = programName;
  return "Usage: " + name + " [OPTION]...\n" +
         "Sits between an application and a serial device: the application opens ./COM10\n"
         "in the working folder, and every byte is forwarded both ways and recorded.\n"
         "\n"
         "  --folder DIR      use DIR as the working folder, where COM10, the tables,\n"
         "                    captures and macro lists are (default: the current folder)\n"
         "  --headless        run without windows or a display, printing each record on\n"
         "                    standard output; Ctrl+C ends the run\n"
         "  --capture NAME    with --headless: capture the traffic into NAME.LOG\n"
         "  --listen ADDRESS  the address the network virtual port listens on\n"
         "                    (default: loopback only)\n"
         "  --timestamps KIND with --headless: stamp the records with the time of day\n"
         "                    (wall, HH:MM:SS.mmm on each) or the elapsed time (elapsed)\n"
         "  --gap MS          the silence that ends a packet, in milliseconds (default:\n"
         "                    3.5 characters at the device port's settings, at least 1)\n"
         "  --pcap FILE       with --headless: write the conversation as pcap for\n"
         "                    Wireshark; '-' writes it on standard output instead of\n"
         "                    the records\n"
         "  --device DEVICE   the device for this run: a tty, a pty or\n"
         "                    rfc2217://HOST:PORT (default: port n of the working\n"
         "                    folder, COM<n> or /dev/ttyS<n-1>)\n"
         "  --settings LINE   the device's line for this run, as 19200,E,8,1: speed,\n"
         "                    parity N/O/E/M/S, data bits, stop bits 1/1.5/2\n"
         "  -h, --help        print this help and exit\n"
         "      --version     print the version and exit\n"
         "\n"
         "Exit status: 0 when the run ends normally, 1 when it cannot start, 2 for a\n"
         "wrong command line.\n";
}

std::string versionText() { return std::string(programName) + " " + programVersion + "\n"; }

CommandLineOutcome readCommandLine(const std::vector<std::string>& arguments) {
  RunOptions options;
  std::string gapText, settingsText;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // "--" ends the reading, so "-- --help" is refused for the argument '--help' rather than
    // printing the help.
    if (argument == "--") {
      // Nothing after it is an option, and the program takes no operands.
      if (i + 1 < arguments.size()) return refused("unexpected argument '" + arguments[i + 1] + "'");
      break;
    }
    if (!startsWith(argument, "-") || argument == "-")
      return refused("unexpected argument '" + argument + "'");

    // --name VALUE or --name=VALUE
    const size_t equals = argument.find('=');
    // A single-dash argument is taken whole as its name, so "-h=x" is refused as unrecognized. For
    // "--gap=2.5" the name is "--gap" and the value is "2.5".
    const std::string name = startsWith(argument, "--") ? argument.substr(0, equals) : argument;
    const bool valueAttached = startsWith(argument, "--") && equals != std::string::npos;

    // These options act the moment they are read, so "--help --bogus" prints the help and the
    // arguments after it are never checked.
    if (name == "-h" || name == "--help" || name == "--version" || name == "--headless") {
      if (valueAttached) return refused("option '" + name + "' does not take a value");
      if (name == "--version") return finished(0, versionText());
      if (name != "--headless") return finished(0, usageText());
      options.headless = true;
      continue;
    }
    // A repeated option overwrites its earlier value, so the last one wins. --gap and --settings
    // are kept as text here and turned into numbers later.
    std::string* target = nullptr;
    if (name == "--folder") target = &options.folder;
    if (name == "--capture") target = &options.captureName;
    if (name == "--listen") target = &options.listenAddress;
    if (name == "--timestamps") target = &options.timestamps;
    if (name == "--gap") target = &gapText;
    if (name == "--pcap") target = &options.pcapPath;
    if (name == "--device") target = &options.device;
    if (name == "--settings") target = &settingsText;
    if (!target) return refused("unrecognized option '" + name + "'");

    std::string value;
    if (valueAttached) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size() && !(startsWith(arguments[i + 1], "-") && arguments[i + 1] != "-")) {
      // A following option is not taken as the value: "--folder --headless"
      // is a forgotten folder far more often than a folder named so (which
      // "--folder=--headless" or "--folder ./--headless" still reach).
      value = arguments[++i];
    }
    // This refuses both "--folder=" and "--folder" with nothing after it, or with another option
    // after it.
    if (value.empty()) return refused("option '" + name + "' requires a value");
    // An address the network port cannot have is a wrong command line, not
    // a run without the network port.
    std::string why;
    if (target == &options.listenAddress && !net::parseListenAddress(value, &why))
      return refused("--listen '" + value + "': " + why);
    if (target == &options.device && net::namesRemotePort(value) && !net::parseRemotePort(value, &why))
      return refused("--device '" + value + "': " + why);
    // On success the parsed line is stored in options.settings inside the condition itself.
    // settingsText is still assigned below, but nothing else reads it.
    if (target == &settingsText && !(options.settings = parseSettingsText(value, &why)))
      return refused("--settings '" + value + "': " + why);
    *target = value;
  }

  // These checks run after the loop, so order does not matter: "--capture x --headless" is
  // accepted.
  if (!options.captureName.empty()) {
    if (!options.headless) return refused("option '--capture' works only with '--headless'");
    // The same rule as the capture bar's: the file stays in the working folder.
    if (options.captureName.find('/') != std::string::npos)
      return refused("capture name '" + options.captureName +
                     "' may not contain '/': the file stays in the working folder");
  }

  if (!options.timestamps.empty()) {
    if (options.timestamps != "wall" && options.timestamps != "elapsed")
      return refused("option '--timestamps' takes 'wall' or 'elapsed', not '" + options.timestamps + "'");
    if (!options.headless)
      return refused("option '--timestamps' works only with '--headless' (the window has its own switch)");
  }
  if (!gapText.empty()) {
    // Milliseconds, a fraction allowed; "C" digits whatever the locale.
    std::istringstream in(gapText);
    // The classic locale makes "2.5" read as two and a half even where the locale's decimal mark
    // is a comma.
    in.imbue(std::locale::classic());
    double ms = 0;
    in >> std::noskipws >> ms;
    // noskipws refuses a leading space, and the peek refuses trailing text: "5ms" reads 5, finds
    // 'm' and is refused. "0" is refused and "60000" is accepted.
    if (!in || in.peek() != EOF || !(ms > 0 && ms <= 60000))
      return refused("option '--gap' takes milliseconds above 0 and up to 60000, not '" + gapText + "'");
    options.gapMs = ms;
  }
  if (!options.pcapPath.empty() && !options.headless)
    return refused("option '--pcap' works only with '--headless' (the window captures as pcap by itself)");

  // A default outcome has next set to run and exit code 0, so only the options need filling in.
  CommandLineOutcome outcome;
  outcome.options = options;
  return outcome;
}

CommandLineOutcome readCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  // Starting at 1 skips argv[0], the program's own name, which the vector overload does not
  // expect.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return readCommandLine(arguments);
}

}  // namespace msm
