// The program with a capture running: the same start-up as the program's own
// main, then the capture button is pressed once, as a user would after the
// window appears. Used by the benchmark for its "display + capture" subject;
// the capture goes to Capture_file.LOG in the working folder. SIGTERM closes
// the window as a user would, so the capture ends with its closing lines and
// a profiler loaded into the process sees a normal exit.
#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "core/globals.h"
#include "monitor/moniteur.h"
#include "tables/vazedev.h"

namespace {
int wakeFds[2] = {-1, -1};
void onTerm(int) {
  const char b = 1;
  (void)!::write(wakeFds[1], &b, 1);
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  VAZEDEV top;
  QObject::connect(&top, &VAZEDEV::ended, &app, &QCoreApplication::quit);

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) == 0) {
    auto* term = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, &app);
    QObject::connect(term, &QSocketNotifier::activated, &top, [&top] { top.close(); });
    struct sigaction sa {};
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);
  }

  // The run's own diagnostics: why the device port was lost, if it is.
  QObject::connect(&top.comm(), &COMM::deviceLost, &top, [&top] {
    std::fprintf(stderr, "device port lost: %s\n", top.comm().errorString().toLocal8Bit().constData());
  });
  top.load();
  top.monitor()->BOUT_CAPTURE->click();
  if (!top.globals().CAPTURE_ON) {
    std::fprintf(stderr, "the capture did not start: %s\n",
                 top.monitor()->CAPTURE->toolTip().toLocal8Bit().constData());
    return 1;
  }
  return app.exec();
}
