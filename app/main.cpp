#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "app/command_line.h"
#include "app/program.h"
#include "app/program_version.h"
#include "app/record_printer.h"
#include "app/windowed_program.h"
#include "app/working_folder.h"
#include "core/net/net_addresses.h"
#include "core/net/network_virtual_port.h"
#include "core/shared_virtual_port.h"

namespace {

// Started with a standard descriptor closed (`>&-`), the first descriptor
// the program opens would take its number, and records or notes meant for
// it would go into that (an eventfd, a pty). /dev/null stands in for each
// closed one, before anything is opened.
void fillClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened > fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char one = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &one, 1);
}

// Ctrl+C, a kill or a lost terminal end the run like closing the window:
// the capture gets its closing lines and the COM10 link is removed.
std::unique_ptr<QSocketNotifier> endOnSignals(msm::Program& program) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, &program, &msm::Program::shutdown);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  return notifier;
}

// For tests only: capture files dated at a fixed moment, so that they can be
// compared byte for byte.
void fixClockForTests(msm::Engine& engine) {
  const char* fixed = std::getenv("MSM_TEST_CLOCK");
  if (!fixed) return;
  const QDateTime moment = QDateTime::fromString(QString::fromLatin1(fixed), Qt::ISODate);
  if (moment.isValid()) engine.setClock([moment] { return moment; });
}

// Whoever reaches a port that listens beyond loopback can read and write the
// device and change its settings: said on standard error each time the
// network virtual port starts listening there.
void noteListeningBeyondLoopback(msm::Program& program, const std::string& listen,
                                 std::function<void(const std::string&)> tell) {
  std::string why;
  const auto address = msm::net::parseListenAddress(listen, &why);
  if (!address || address->host.empty()) return;
  const auto addresses = msm::net::resolve(address->host, 1, true, &why);
  if (std::all_of(addresses.begin(), addresses.end(), msm::net::isLoopback)) return;
  auto* shared = dynamic_cast<msm::SharedVirtualPort*>(&program.engine().virtualPort());
  if (!shared) return;
  QObject::connect(&program.engine(), &msm::Engine::statusChanged, &program,
                   [&network = shared->network(), tell = std::move(tell), told = uint16_t(0)](int side) mutable {
                     if (side != 1 || network.listeningPort() == told) return;
                     told = network.listeningPort();
                     if (told == 0) return;
                     tell("the network virtual port listens beyond loopback, on " +
                          network.where().toLocal8Bit().toStdString() +
                          ": whoever reaches it there can read and write the device and change its settings, "
                          "with no password");
                   });
}

void complain(const std::string& why) { std::fprintf(stderr, "%s: %s\n", msm::programName, why.c_str()); }

// The windows need a display; without one the toolkit would abort.
bool displayReachable() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int runHeadless(int argc, char** argv, const msm::RunOptions& options, const std::string& folder) {
  QCoreApplication app(argc, argv);
  // A reader of standard output that went away is told by EPIPE, not by a
  // signal that would end the run without its shutdown.
  std::signal(SIGPIPE, SIG_IGN);
  msm::Program program(msm::Program::Options{folder, options.listenAddress, options.captureName,
                                             options.timestamps, options.gapMs, options.pcapPath,
                                             options.device, options.settings});
  QObject::connect(&program, &msm::Program::ended, &app, &QCoreApplication::quit);
  fixClockForTests(program.engine());
  msm::RecordPrinter printer(program.engine(), STDOUT_FILENO, STDERR_FILENO);
  QObject::connect(&printer, &msm::RecordPrinter::outputClosed, &program, &msm::Program::shutdown);
  QObject::connect(&program, &msm::Program::problem, &printer,
                   [&printer](const QString& text) { printer.tell(text.toLocal8Bit().toStdString()); });
  const auto signalWatch = endOnSignals(program);
  noteListeningBeyondLoopback(program, options.listenAddress, [&printer](const std::string& line) { printer.tell(line); });

  // Standard output carries the pcap instead of the records.
  if (options.pcapPath == "-")
    QObject::disconnect(&program.engine(), &msm::Engine::recorded, &printer, nullptr);

  program.start();
  printer.startNoting();
  int status = 0;
  if (!program.captureError().empty()) {
    printer.tell("cannot capture into " + options.captureName + ".LOG: " + program.captureError());
    program.shutdown();
    status = 1;
  }
  if (status == 0 && !program.pcapError().empty()) {
    printer.tell(program.pcapError());
    program.shutdown();
    status = 1;
  }
  if (msm::PcapCapture* pcap = program.pcap()) {
    QObject::connect(pcap, &msm::PcapCapture::streamClosed, &program, &msm::Program::shutdown);
    QObject::connect(pcap, &msm::PcapCapture::problemChanged, &printer, [pcap, &printer] {
      const msm::PcapProblem& p = pcap->problem();
      if (p.failing)
        printer.tell("pcap: " + pcap->path() + ": " + p.reason);
      else if (p.lostRecords > 0)
        printer.tell("pcap: " + std::to_string(p.lostRecords) + " records were lost while " + pcap->path() +
                     " could not be written");
    });
  }
  if (status == 0) status = app.exec();
  // A reader still reading gets everything; one that stopped is not waited for.
  printer.finish(std::chrono::seconds(1));
  return status;
}

int runWithWindows(int argc, char** argv, const msm::RunOptions& options, const std::string& folder) {
  QApplication app(argc, argv);
  // Message boxes take it as their title. Only the name: a display name
  // would be appended to every window's caption.
  QCoreApplication::setApplicationName("MarloSerialMonitor");
  msm::WindowedProgram program(msm::Program::Options{folder, options.listenAddress, {}, {}, options.gapMs, {},
                                                     options.device, options.settings});
  QObject::connect(&program, &msm::Program::ended, &app, &QCoreApplication::quit);
  fixClockForTests(program.engine());
  const auto signalWatch = endOnSignals(program);
  noteListeningBeyondLoopback(program, options.listenAddress, complain);
  program.start();
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  fillClosedStandardDescriptors();
  // Before any application object: --help and --version touch nothing.
  const msm::CommandLineOutcome line = msm::readCommandLine(argc, argv);
  std::fputs(line.standardOutput.c_str(), stdout);
  std::fputs(line.standardError.c_str(), stderr);
  if (line.next == msm::CommandLineOutcome::Next::exit) return line.exitCode;
  msm::RunOptions options = line.options;
  if (!options.device.empty() && !msm::net::namesRemotePort(options.device)) {
    // A path nothing answers to is a wrong command line; a device that goes
    // away later is waited for, as any port.
    struct stat st;
    const bool there = ::stat(options.device.c_str(), &st) == 0;
    if (!there || !S_ISCHR(st.st_mode)) {
      complain("--device '" + options.device + "': " + (there ? "not a tty or a pty" : std::strerror(errno)));
      return 2;
    }
    // Known before any opening: no serial line of this system takes them.
    if (options.settings && (options.settings->dataBits < 5 || options.settings->stopBits == msm::StopBits::OneAndHalf)) {
      complain("--settings '" + msm::settingsText(*options.settings) + "': " +
               (options.settings->dataBits < 5 ? std::to_string(options.settings->dataBits) + " data bits"
                                               : std::string("1.5 stop bits")) +
               " are not supported by the system's serial lines");
      return 2;
    }
    // The user's path, from where the command was given, not from the
    // working folder the program enters.
    char here[PATH_MAX];
    if (options.device[0] != '/' && ::getcwd(here, sizeof here))
      options.device = std::string(here) + "/" + options.device;
  }

  std::string folder, why;
  if (!msm::enterWorkingFolder(options.folder, &folder, &why)) {
    complain(why);
    return 1;
  }
  if (!options.headless && !displayReachable()) {
    complain("no display to show the windows on (DISPLAY is not set); --headless runs without one");
    return 1;
  }
  std::fflush(stdout);
  return options.headless ? runHeadless(argc, argv, options, folder)
                          : runWithWindows(argc, argv, options, folder);
}
