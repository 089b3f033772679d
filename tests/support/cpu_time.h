#pragma once
// What idling costs the process: a polling loop or a timer left running
// shows as CPU time while nothing happens. Under a sanitizer its own work
// would be measured, so those tests skip there (see sanitizers.h) and a
// plain build runs them (label CPU).
#include <gtest/gtest.h>
#include <time.h>

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <string>

namespace msmtest {

// More CPU time than this in a second of idling is work that should not be
// there: an idle program costs about a tenth of a millisecond, and a timer
// left ticking at 100 Hz some 4 ms.
inline constexpr double kIdleCpuBudgetMs = 3.0;

inline double processCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The process's CPU time over a second of the event loop turning with
// nothing to do, after `settleMs` for the start-up's last work to end.
// The figure goes into the test's record too (--gtest_output=xml).
inline double idleCpuMs(int settleMs = 200) {
  QTest::qWait(settleMs);
  // An event loop that sleeps until its timer: QTest::qWait would wake
  // every 10 ms and measure itself.
  QEventLoop idle;
  QTimer::singleShot(1000, &idle, &QEventLoop::quit);
  const double before = processCpuMs();
  idle.exec();
  const double ms = processCpuMs() - before;
  ::testing::Test::RecordProperty("idle_cpu_ms", std::to_string(ms));
  return ms;
}

}  // namespace msmtest
