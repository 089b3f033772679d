#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "app/program.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char one = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &one, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Message boxes take it as their title.
  QGuiApplication::setApplicationDisplayName("MarloSerialMonitor");
  msm::Program program(msm::Program::Options{});
  QObject::connect(&program, &msm::Program::ended, &app, &QCoreApplication::quit);

  // Ctrl+C or a kill ends the run like closing the window: the capture gets
  // its closing lines and the COM10 link is removed.
  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
    signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &program, &msm::Program::shutdown);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
  }

  program.start();
  return app.exec();
}
