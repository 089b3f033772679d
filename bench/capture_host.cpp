// The program with a capture running: the same start-up as the program's own
// main, then the capture button is pressed once, as a user would after the
// window appears. Used by the benchmark for its "display + capture" subject;
// the capture goes to Capture_file.LOG in the working folder. SIGTERM closes
// the run as closing the window does, so the capture ends with its closing
// lines and a profiler loaded into the process sees a normal exit.
#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "app/windowed_program.h"
#include "monitor/monitor_window.h"

namespace {
int wakeFds[2] = {-1, -1};
void onTerm(int) {
  const char b = 1;
  (void)!::write(wakeFds[1], &b, 1);
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  msm::WindowedProgram program(msm::Program::Options{});
  QObject::connect(&program, &msm::Program::ended, &app, &QCoreApplication::quit);

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) == 0) {
    auto* term = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, &app);
    QObject::connect(term, &QSocketNotifier::activated, &program, &msm::Program::shutdown);
    struct sigaction sa {};
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);
  }

  // The run's own diagnostics: why the device port was lost, if it is.
  msm::Engine& engine = program.engine();
  QObject::connect(&engine.device(), &msm::DevicePort::lost, &app, [&engine] {
    std::fprintf(stderr, "device port lost: %s\n", engine.device().errorString().toLocal8Bit().constData());
  });
  program.start();
  program.monitorWindow()->captureButton->click();
  if (!engine.captureOn()) {
    std::fprintf(stderr, "the capture did not start: %s\n",
                 program.monitorWindow()->captureNameBox->toolTip().toLocal8Bit().constData());
    return 1;
  }
  return app.exec();
}
