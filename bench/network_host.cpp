// The program as the network benchmark runs it: the same start-up as the
// program's own main, its windows shown, with the network virtual port on a
// loopback port the benchmark chose (msm-bench-network PORT), so that no
// other instance on the machine can be the one it measures. SIGTERM ends the
// run as closing the window does.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <string>

#include "app/windowed_program.h"

namespace {
int wakeFds[2] = {-1, -1};
void onTerm(int) {
  const char b = 1;
  (void)!::write(wakeFds[1], &b, 1);
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  msm::Program::Options options;
  options.listenAddress = std::string(":") + argv[1];
  msm::WindowedProgram program(options);
  QObject::connect(&program, &msm::Program::ended, &app, &QCoreApplication::quit);

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) == 0) {
    auto* term = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, &app);
    QObject::connect(term, &QSocketNotifier::activated, &program, &msm::Program::shutdown);
    struct sigaction sa {};
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);
  }
  msm::Engine& engine = program.engine();
  QObject::connect(&engine.device(), &msm::DevicePort::lost, &app, [&engine] {
    std::fprintf(stderr, "device port lost: %s\n", engine.device().errorString().toLocal8Bit().constData());
  });
  program.start();
  std::fprintf(stderr, "virtual port: %s\n", engine.status(1).detail.toLocal8Bit().constData());
  return app.exec();
}
