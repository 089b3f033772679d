// The command line as rows of cases: what each argument list makes the
// program do, what it prints and where.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/program_version.h"

namespace {

using msm::CommandLineOutcome;
using msm::readCommandLine;
using Next = CommandLineOutcome::Next;

// A command line that must lead to a run, with the options it must yield; an empty string is what
// the outcome holds for an option not given, as the NoArguments row shows.
struct RunCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string folder;
  bool headless;
  std::string captureName;
  std::string listenAddress;
};

class CommandLineRuns : public ::testing::TestWithParam<RunCase> {};

// Besides the options, a run must print nothing: both outputs of the outcome stay empty.
TEST_P(CommandLineRuns, RunsWithTheOptionsGivenAndPrintsNothing) {
  const RunCase& c = GetParam();
  // This overload takes the arguments without the program's name, unlike the argc and argv form
  // tried further down.
  const CommandLineOutcome outcome = readCommandLine(c.arguments);
  EXPECT_EQ(outcome.next, Next::run);
  EXPECT_EQ(outcome.standardOutput, "");
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_EQ(outcome.options.folder, c.folder);
  EXPECT_EQ(outcome.options.headless, c.headless);
  EXPECT_EQ(outcome.options.captureName, c.captureName);
  EXPECT_EQ(outcome.options.listenAddress, c.listenAddress);
}

// Rows show the reading rules: a later --folder replaces an earlier one, an attached value is
// taken as written even when it looks like an option, a lone dash is accepted as a separate value,
// --capture may come before --headless, and a bare "--" ends the options without adding any.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineRuns,
    ::testing::Values(
        RunCase{"NoArguments", {}, "", false, "", ""},
        RunCase{"FolderSeparate", {"--folder", "/tmp/work"}, "/tmp/work", false, "", ""},
        RunCase{"FolderAttached", {"--folder=/tmp/work"}, "/tmp/work", false, "", ""},
        RunCase{"FolderWithSpacesAndEquals", {"--folder", "my dir=1"}, "my dir=1", false, "", ""},
        RunCase{"FolderNamedLikeAnOptionWhenAttached", {"--folder=--headless"}, "--headless", false, "", ""},
        RunCase{"FolderIsADash", {"--folder", "-"}, "-", false, "", ""},
        RunCase{"FolderLatin1Bytes", {"--folder", "caf\xe9"}, "caf\xe9", false, "", ""},
        RunCase{"LastFolderWins", {"--folder", "a", "--folder", "b"}, "b", false, "", ""},
        RunCase{"Headless", {"--headless"}, "", true, "", ""},
        RunCase{"HeadlessTwice", {"--headless", "--headless"}, "", true, "", ""},
        RunCase{"CaptureAfterHeadless", {"--headless", "--capture", "run1"}, "", true, "run1", ""},
        RunCase{"CaptureBeforeHeadless", {"--capture=run1", "--headless"}, "", true, "run1", ""},
        RunCase{"PlainCapture", {"--headless", "--capture", "raw[PLAIN]"}, "", true, "raw[PLAIN]", ""},
        RunCase{"Listen", {"--listen", "0.0.0.0"}, "", false, "", "0.0.0.0"},
        RunCase{"ListenIpv6Attached", {"--listen=::"}, "", false, "", "::"},
        RunCase{"ListenLoopbackPort", {"--listen", ":4000"}, "", false, "", ":4000"},
        RunCase{"ListenIpv6Port", {"--listen", "[::1]:4000"}, "", false, "", "[::1]:4000"},
        RunCase{"ListenName", {"--listen", "localhost:4000"}, "", false, "", "localhost:4000"},
        RunCase{"Everything",
                {"--folder", "w", "--headless", "--capture", "c", "--listen", "192.168.1.2"},
                "w",
                true,
                "c",
                "192.168.1.2"},
        RunCase{"DoubleDashEndsOptions", {"--headless", "--"}, "", true, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A command line that must end the program without a run: its exit code, what goes to standard
// output, and the refusal, if any, on standard error.
struct ExitCase {
  const char* name;
  std::vector<std::string> arguments;
  // 0 for help and version, 2 for every refusal in the rows below.
  int exitCode;
  // The first line printed on standard error; empty when nothing goes there.
  std::string errorLine;
  enum Printed { usage, version, nothing } toStandardOutput;
};

class CommandLineExits : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CommandLineExits, ExitsWithItsCodeAndMessages) {
  const ExitCase& c = GetParam();
  const CommandLineOutcome outcome = readCommandLine(c.arguments);
  EXPECT_EQ(outcome.next, Next::exit);
  EXPECT_EQ(outcome.exitCode, c.exitCode);
  switch (c.toStandardOutput) {
    case ExitCase::usage:
      EXPECT_EQ(outcome.standardOutput, msm::usageText());
      break;
    case ExitCase::version:
      EXPECT_EQ(outcome.standardOutput, msm::versionText());
      break;
    case ExitCase::nothing:
      EXPECT_EQ(outcome.standardOutput, "");
      break;
  }
  // Help and version print nothing on standard error; a refusal prints exactly its one line, a
  // line end and the whole usage, with nothing after.
  if (c.errorLine.empty()) {
    EXPECT_EQ(outcome.standardError, "");
  } else {
    // One line saying what is wrong, then the usage.
    EXPECT_EQ(outcome.standardError, c.errorLine + "\n" + msm::usageText());
  }
}

// The rows fix the order rules: the first of --help and --version wins, a refusal before --help
// wins over it, and --help after good options still prints only the usage. A value option refuses
// a next argument that looks like an option (--folder --headless, --folder --help) and an empty
// value in either form, and an unknown option is named without its value: --port=3 reports
// '--port'.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineExits,
    ::testing::Values(
        ExitCase{"Help", {"--help"}, 0, "", ExitCase::usage},
        ExitCase{"ShortHelp", {"-h"}, 0, "", ExitCase::usage},
        ExitCase{"HelpAfterOtherOptions", {"--headless", "--folder", "x", "--help"}, 0, "", ExitCase::usage},
        ExitCase{"Version", {"--version"}, 0, "", ExitCase::version},
        ExitCase{"FirstOfHelpAndVersionWins", {"--version", "--help"}, 0, "", ExitCase::version},
        ExitCase{"UnknownLongOption",
                 {"--verbose"},
                 2,
                 "marlo-serial-monitor: unrecognized option '--verbose'",
                 ExitCase::nothing},
        ExitCase{"UnknownOptionWithValue",
                 {"--port=3"},
                 2,
                 "marlo-serial-monitor: unrecognized option '--port'",
                 ExitCase::nothing},
        ExitCase{"UnknownShortOption",
                 {"-x"},
                 2,
                 "marlo-serial-monitor: unrecognized option '-x'",
                 ExitCase::nothing},
        ExitCase{"SingleDashLongName",
                 {"-folder", "x"},
                 2,
                 "marlo-serial-monitor: unrecognized option '-folder'",
                 ExitCase::nothing},
        ExitCase{"ErrorBeforeHelpWins",
                 {"--bogus", "--help"},
                 2,
                 "marlo-serial-monitor: unrecognized option '--bogus'",
                 ExitCase::nothing},
        ExitCase{
            "Operand", {"COM3"}, 2, "marlo-serial-monitor: unexpected argument 'COM3'", ExitCase::nothing},
        ExitCase{"LoneDash", {"-"}, 2, "marlo-serial-monitor: unexpected argument '-'", ExitCase::nothing},
        ExitCase{"OperandAfterDoubleDash",
                 {"--", "--help"},
                 2,
                 "marlo-serial-monitor: unexpected argument '--help'",
                 ExitCase::nothing},
        ExitCase{"FolderAtTheEnd",
                 {"--folder"},
                 2,
                 "marlo-serial-monitor: option '--folder' requires a value",
                 ExitCase::nothing},
        ExitCase{"FolderFollowedByAnOption",
                 {"--folder", "--headless"},
                 2,
                 "marlo-serial-monitor: option '--folder' requires a value",
                 ExitCase::nothing},
        ExitCase{"FolderFollowedByHelp",
                 {"--folder", "--help"},
                 2,
                 "marlo-serial-monitor: option '--folder' requires a value",
                 ExitCase::nothing},
        ExitCase{"FolderEmptyAttached",
                 {"--folder="},
                 2,
                 "marlo-serial-monitor: option '--folder' requires a value",
                 ExitCase::nothing},
        ExitCase{"FolderEmptySeparate",
                 {"--folder", ""},
                 2,
                 "marlo-serial-monitor: option '--folder' requires a value",
                 ExitCase::nothing},
        ExitCase{"CaptureWithoutName",
                 {"--headless", "--capture"},
                 2,
                 "marlo-serial-monitor: option '--capture' requires a value",
                 ExitCase::nothing},
        ExitCase{"ListenWithoutAddress",
                 {"--listen"},
                 2,
                 "marlo-serial-monitor: option '--listen' requires a value",
                 ExitCase::nothing},
        ExitCase{
            "ListenPortTooLarge",
            {"--listen", "127.0.0.1:99999"},
            2,
            "marlo-serial-monitor: --listen '127.0.0.1:99999': '99999' is not a port number (1 to 65535)",
            ExitCase::nothing},
        ExitCase{"ListenPortNotANumber",
                 {"--headless", "--listen=:2506x"},
                 2,
                 "marlo-serial-monitor: --listen ':2506x': '2506x' is not a port number (1 to 65535)",
                 ExitCase::nothing},
        ExitCase{"ListenShortHandZero",
                 {"--listen", "0:4000"},
                 2,
                 "marlo-serial-monitor: --listen '0:4000': '0' is not an address: write all four numbers "
                 "(0.0.0.0 is every interface)",
                 ExitCase::nothing},
        ExitCase{
            "ListenIpv4AsOneNumber",
            {"--listen", "2130706433"},
            2,
            "marlo-serial-monitor: --listen '2130706433': '2130706433' is not an address: write all four "
            "numbers (0.0.0.0 is every interface)",
            ExitCase::nothing},
        ExitCase{"ListenNotAnAddress",
                 {"--listen", "a b"},
                 2,
                 "marlo-serial-monitor: --listen 'a b': 'a b' is not a host name or address",
                 ExitCase::nothing},
        ExitCase{"HeadlessWithValue",
                 {"--headless=yes"},
                 2,
                 "marlo-serial-monitor: option '--headless' does not take a value",
                 ExitCase::nothing},
        ExitCase{"HelpWithValue",
                 {"--help=all"},
                 2,
                 "marlo-serial-monitor: option '--help' does not take a value",
                 ExitCase::nothing},
        ExitCase{"VersionWithValue",
                 {"--version=1"},
                 2,
                 "marlo-serial-monitor: option '--version' does not take a value",
                 ExitCase::nothing},
        ExitCase{"CaptureWithWindows",
                 {"--capture", "run1"},
                 2,
                 "marlo-serial-monitor: option '--capture' works only with '--headless'",
                 ExitCase::nothing},
        ExitCase{"CaptureOutsideTheFolder",
                 {"--headless", "--capture", "../elsewhere"},
                 2,
                 "marlo-serial-monitor: capture name '../elsewhere' may not contain '/': the file stays in "
                 "the working folder",
                 ExitCase::nothing}),
    [](const auto& info) { return std::string(info.param.name); });

// The argc and argv form skips argv[0], the program's path, and reads the rest.
TEST(CommandLine, ReadsArgvWithoutTheProgramName) {
  const char* argv[] = {"/usr/bin/marlo-serial-monitor", "--folder", "/srv/line", "--headless", nullptr};
  // argc is 4: the path and three arguments; the trailing null pointer is not counted.
  const CommandLineOutcome outcome = readCommandLine(4, argv);
  EXPECT_EQ(outcome.next, Next::run);
  EXPECT_EQ(outcome.options.folder, "/srv/line");
  EXPECT_TRUE(outcome.options.headless);

  // An argc of 1 leaves no arguments after the name, which reads as a run just like the empty
  // list.
  const char* alone[] = {"marlo-serial-monitor", nullptr};
  EXPECT_EQ(readCommandLine(1, alone).next, Next::run);
}

TEST(CommandLine, UsageNamesEveryOptionTheReaderTakes) {
  const std::string usage = msm::usageText();
  // rfind with position 0 only matches at the start, so this checks that the usage begins with
  // this line.
  EXPECT_EQ(usage.rfind("Usage: marlo-serial-monitor [OPTION]...\n", 0), 0u) << usage;
  // Every option the reader accepts, with its value's name as the usage spells it, must appear
  // somewhere in the text.
  for (const char* option :
       {"--folder DIR", "--headless", "--capture NAME", "--listen ADDRESS", "--timestamps KIND", "--gap MS",
        "--pcap FILE", "--device DEVICE", "--settings LINE", "-h, --help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  // Fits a terminal of 80 columns.
  size_t lineStart = 0;
  // Walks each line up to its '\n'; end - lineStart leaves the line end out, so a line of exactly
  // 80 characters passes.
  for (size_t end; (end = usage.find('\n', lineStart)) != std::string::npos; lineStart = end + 1)
    EXPECT_LE(end - lineStart, 80u) << usage.substr(lineStart, end - lineStart);
  // After the loop lineStart is one past the last '\n', which equals the size only when the text
  // ends in a line end.
  EXPECT_EQ(lineStart, usage.size()) << "the usage ends with a line end";
}

TEST(CommandLine, VersionIsTheProgramNameAndTheBuildsVersion) {
  // Two or more numbers joined by dots, such as 1.4 or 2.0.3; a single number or a suffix like -rc
  // fails the whole match.
  EXPECT_TRUE(std::regex_match(msm::programVersion, std::regex(R"([0-9]+(\.[0-9]+)+)")))
      << msm::programVersion;
  // The version text is one line: the program's name, a space, the version and a line end.
  EXPECT_EQ(msm::versionText(), std::string("marlo-serial-monitor ") + msm::programVersion + "\n");
}

// How records are stamped, packets cut and written as pcap: what each list
// gives, or the one line that refuses it.
TEST(CommandLine, StampsTheGapAndPcap) {
  // One argument list with what it must give when it runs, or the refusal line it must print
  // instead.
  struct Case {
    std::vector<std::string> arguments;
    std::string timestamps;
    double gapMs;
    std::string refusal;  // empty: it runs
    // Defaults to empty, so rows that list only four fields expect no pcap path.
    std::string pcapPath = {};
  };
  const std::string wallOnly =
      "option '--timestamps' works only with '--headless' (the window has its own switch)";
  // Completed by each row with the refused value in quotes, so "--gap 0" expects this text
  // followed by '0' in quotes.
  const std::string badGap = "option '--gap' takes milliseconds above 0 and up to 60000, not ";
  // The rows bound --gap to above 0 and up to 60000: 60000 runs, 0 and 60000.5 are refused, and so
  // are a comma, a unit, a leading space and nan. "-1" reads as a missing value, like --folder
  // before another option, while "--pcap -" takes the lone dash as its value. --timestamps is
  // matched with case, so "Wall" is refused.
  const Case cases[] = {
      {{"--headless", "--timestamps", "wall"}, "wall", 0, ""},
      {{"--headless", "--timestamps=elapsed"}, "elapsed", 0, ""},
      {{"--headless", "--timestamps", "Wall"},
       "",
       0,
       "option '--timestamps' takes 'wall' or 'elapsed', not 'Wall'"},
      {{"--timestamps", "wall"}, "", 0, wallOnly},
      {{"--headless", "--timestamps"}, "", 0, "option '--timestamps' requires a value"},
      {{"--gap", "3.5"}, "", 3.5, ""},
      {{"--headless", "--gap=20"}, "", 20, ""},
      {{"--gap", "60000"}, "", 60000, ""},
      {{"--gap", "0"}, "", 0, badGap + "'0'"},
      {{"--gap", "60000.5"}, "", 0, badGap + "'60000.5'"},
      {{"--gap", "3,5"}, "", 0, badGap + "'3,5'"},
      {{"--gap", "5ms"}, "", 0, badGap + "'5ms'"},
      {{"--gap", " 5"}, "", 0, badGap + "' 5'"},
      {{"--gap", "nan"}, "", 0, badGap + "'nan'"},
      {{"--gap", "-1"}, "", 0, "option '--gap' requires a value"},
      {{"--headless", "--pcap", "-"}, "", 0, "", "-"},
      {{"--headless", "--pcap=/tmp/a b.pcap", "--gap", "2"}, "", 2, "", "/tmp/a b.pcap"},
      {{"--pcap", "x.pcap"},
       "",
       0,
       "option '--pcap' works only with '--headless' (the window captures as pcap by itself)"},
      {{"--headless", "--pcap"}, "", 0, "option '--pcap' requires a value"},
  };
  for (const Case& c : cases) {
    std::string line;
    // Joins the arguments with spaces to name the failing case in each message.
    for (const std::string& a : c.arguments) line += a + " ";
    const CommandLineOutcome outcome = readCommandLine(c.arguments);
    // An empty refusal means the list must run, so its parsed options are checked; otherwise only
    // the exit and its message are.
    if (c.refusal.empty()) {
      EXPECT_EQ(outcome.next, Next::run) << line << outcome.standardError;
      EXPECT_EQ(outcome.options.timestamps, c.timestamps) << line;
      // Exact comparison of doubles holds because each expected gap, such as 3.5 or 20, is exactly
      // representable.
      EXPECT_EQ(outcome.options.gapMs, c.gapMs) << line;
      EXPECT_EQ(outcome.options.pcapPath, c.pcapPath) << line;
    } else {
      // Every refusal in these rows ends with code 2 and the usage after its one line.
      EXPECT_EQ(outcome.next, Next::exit) << line;
      EXPECT_EQ(outcome.exitCode, 2) << line;
      EXPECT_EQ(outcome.standardError, "marlo-serial-monitor: " + c.refusal + "\n" + msm::usageText())
          << line;
    }
  }
}

// The device and its line for the run, with or without windows.
TEST(CommandLine, TheDeviceAndItsLine) {
  // One argument list with the device and line it must give, or the refusal it must print.
  struct Case {
    std::vector<std::string> arguments;
    std::string device;
    std::string settings;  // as the value reads back; empty: none
    std::string refusal;   // empty: it runs
  };
  // --settings reads back through settingsText with the parity letter in capitals
  // ("115200,n,7,1.5" gives "115200,N,7,1.5"), and is accepted without --device. Reading only
  // checks the form: 1.5 stop bits and 7 data bits pass here, and whether the system's lines take
  // them is left to the run, where 9600,N,8,1.5 is refused with code 2 and no usage. An rfc2217
  // address needs its port, with an IPv6 host in brackets.
  const Case cases[] = {
      {{"--device", "/dev/ttyUSB0"}, "/dev/ttyUSB0", "", ""},
      {{"--headless", "--device=ttyV0", "--settings", "19200,E,8,1"}, "ttyV0", "19200,E,8,1", ""},
      {{"--device", "rfc2217://lab-pc:7000"}, "rfc2217://lab-pc:7000", "", ""},
      {{"--device", "rfc2217://[fe80::2]:7000", "--settings=115200,n,7,1.5"},
       "rfc2217://[fe80::2]:7000",
       "115200,N,7,1.5",
       ""},
      {{"--settings", "300,M,5,2"}, "", "300,M,5,2", ""},
      {{"--device", "rfc2217://lab-pc"},
       "",
       "",
       "--device 'rfc2217://lab-pc': a port number is missing (HOST:PORT)"},
      {{"--device"}, "", "", "option '--device' requires a value"},
      {{"--settings", "19200,E,8"},
       "",
       "",
       "--settings '19200,E,8': settings \"19200,E,8\" not understood (SPEED,PARITY,DATA BITS,STOP BITS)"},
      {{"--settings", "19200,X,8,1"},
       "",
       "",
       "--settings '19200,X,8,1': parity \"X\" not understood (N, O, E, M or S)"},
      {{"--settings", "0,N,8,1"}, "", "", "--settings '0,N,8,1': speed \"0\" not understood"},
      {{"--settings", "9600,N,9,1"},
       "",
       "",
       "--settings '9600,N,9,1': data bits \"9\" not understood (4 to 8)"},
      {{"--settings", "9600,N,8,3"},
       "",
       "",
       "--settings '9600,N,8,3': stop bits \"3\" not understood (1, 1.5 or 2)"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.arguments) line += a + " ";
    const CommandLineOutcome outcome = readCommandLine(c.arguments);
    if (c.refusal.empty()) {
      EXPECT_EQ(outcome.next, Next::run) << line << outcome.standardError;
      EXPECT_EQ(outcome.options.device, c.device) << line;
      // options.settings is tested and dereferenced like an optional; an absent line compares as
      // empty, matching the rows that give none.
      EXPECT_EQ(outcome.options.settings ? msm::settingsText(*outcome.options.settings) : "", c.settings)
          << line;
    } else {
      // Each refusal, of form or of range alike, exits with code 2 and prints the usage after its
      // line.
      EXPECT_EQ(outcome.next, Next::exit) << line;
      EXPECT_EQ(outcome.exitCode, 2) << line;
      EXPECT_EQ(outcome.standardError, "marlo-serial-monitor: " + c.refusal + "\n" + msm::usageText())
          << line;
    }
  }
}

}  // namespace
