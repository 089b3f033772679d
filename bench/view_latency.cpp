// How fast the window thread answers while a flood passes, with the text
// display and with the hex view: the whole program with its windows, a pty
// "device" linked as COM1 that sends a steady stream (50 MiB/s by default)
// and an "application" on COM10 that reads it all. Two measures on the
// window thread, which runs the windows, the recording and the displays:
//   - a 1 ms timer's lateness (how much later than due each tick comes);
//   - the time a call posted from another thread, every millisecond, waits
//     before the window thread runs it (as input and repaints wait).
// Run it on a real display (Xvfb: bash bench/view_latency.sh), in a Release
// build (-DMSM_BUILD_BENCH=ON). Options: --mib-per-second N, --seconds N,
// --search TEXT (typed into the search box first: the views search each
// paint's news). The user's settings are left alone: the run keeps its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/windowed_program.h"
#include "bench_support.h"
#include "monitor/monitor_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::makeRaw;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p / 100 * double(v.size())))];
}

struct Phase {
  std::vector<double> timerLate, postedWait;
  uint64_t bytesRead = 0;
  double seconds = 0;
};

// The device: writes `rate` bytes a second, paced by the clock, while `run`.
void flood(int master, double rate, const std::atomic<bool>& run, std::atomic<uint64_t>& written) {
  const std::string block = benchsupport::payload(64 * 1024, 7);
  const auto start = Clock::now();
  uint64_t sent = 0;
  while (run) {
    const double due = rate * std::chrono::duration<double>(Clock::now() - start).count();
    if (double(sent) >= due) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    const size_t want = std::min<size_t>(block.size(), size_t(due - double(sent)) + 1);
    const ssize_t n = ::write(master, block.data(), want);
    if (n > 0) {
      sent += uint64_t(n);
      written = sent;
    } else {
      pollfd p{master, POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
  }
}

// The application: reads everything.
void drain(int fd, const std::atomic<bool>& run, std::atomic<uint64_t>& read) {
  std::vector<char> buffer(1 << 16);
  while (run) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) read += uint64_t(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double mibPerSecond = 50, seconds = 10;
  QString search;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib-per-second") == 0) mibPerSecond = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--search") == 0) search = QString::fromLocal8Bit(argv[i + 1]);
  }
  QTemporaryDir folder;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
  QApplication app(argc, argv);
  QDir::setCurrent(folder.path());

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
  makeRaw(master);
  const int peer = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  (void)peer;
  char slave[128];
  ptsname_r(master, slave, sizeof slave);
  if (::symlink(slave, "COM1") != 0) return 1;

  msm::WindowedProgram program(msm::Program::Options{});
  program.start();
  msm::MonitorWindow* monitor = program.monitorWindow();
  const int application = ::open("COM10", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (application < 0) return 1;
  makeRaw(application);
  monitor->searchBox->setText(search);

  std::atomic<bool> run{true};
  std::atomic<uint64_t> written{0}, read{0};
  std::thread device(flood, master, mibPerSecond * 1024 * 1024, std::cref(run), std::ref(written));
  std::thread reader(drain, application, std::cref(run), std::ref(read));

  // The measures, on the window thread.
  Phase* phase = nullptr;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  Clock::time_point lastTick = Clock::now();
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    if (phase) phase->timerLate.push_back(std::max(0.0, ms(now - lastTick) - 1.0));
    lastTick = now;
  });
  tick.start();
  std::atomic<bool> posting{true};
  std::thread poster([&] {
    while (posting) {
      const auto sentAt = Clock::now();
      QMetaObject::invokeMethod(
          &app,
          [&, sentAt] {
            if (phase) phase->postedWait.push_back(ms(Clock::now() - sentAt));
          },
          Qt::QueuedConnection);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // Each view in turn: a second to settle, then the measure.
  std::vector<std::pair<const char*, Phase>> phases = {{"text display", {}}, {"hex view", {}}};
  size_t at = 0;
  uint64_t readAtStart = 0;
  Clock::time_point startedAt;
  QTimer step;
  step.setSingleShot(true);
  std::function<void()> next = [&] {
    if (phase) {
      phase->seconds = std::chrono::duration<double>(Clock::now() - startedAt).count();
      phase->bytesRead = read - readAtStart;
      phase = nullptr;
      ++at;
    }
    if (at == phases.size()) {
      // Not quit(): that asks the windows to close, and the monitor refuses.
      QCoreApplication::exit(0);
      return;
    }
    monitor->hexViewSwitch->setChecked(at == 1);
    QTimer::singleShot(1000, [&] {
      readAtStart = read;
      startedAt = Clock::now();
      phase = &phases[at].second;
      QTimer::singleShot(int(seconds * 1000), next);
    });
  };
  QTimer::singleShot(500, next);
  app.exec();

  posting = false;
  poster.join();
  run = false;
  device.join();
  reader.join();

  std::printf("flood asked: %.0f MiB/s device -> application, %.0f s per view%s\n", mibPerSecond, seconds,
              search.isEmpty() ? "" : (", searching \"" + search + "\"").toLocal8Bit().constData());
  std::printf("%-14s %10s %14s %14s %14s %14s %14s\n", "view", "MiB/s", "timer p50 ms", "timer p99 ms",
              "timer max ms", "posted p99 ms", "posted max ms");
  for (auto& [name, p] : phases) {
    std::printf("%-14s %10.1f %14.2f %14.2f %14.2f %14.2f %14.2f\n", name,
                double(p.bytesRead) / (1024 * 1024) / p.seconds, percentile(p.timerLate, 50),
                percentile(p.timerLate, 99), percentile(p.timerLate, 100), percentile(p.postedWait, 99),
                percentile(p.postedWait, 100));
  }
  std::fflush(stdout);
  program.shutdown();
  ::unlink("COM1");
  return 0;
}
