#pragma once
// What idling costs the process: a polling loop or a timer left running
// shows as CPU time while nothing happens. Under a sanitizer its own work
// would be measured, so those tests skip there (see sanitizers.h) and a
// plain build runs them (label CPU).
#include <QTest>
#include <time.h>

namespace msmtest {

// More CPU time than this in a second of idling is work that should not be
// there; an idle program costs a fraction of it.
inline constexpr double kIdleCpuBudgetMs = 30.0;

inline double processCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The process's CPU time over a second of the event loop turning with
// nothing to do, after `settleMs` for the start-up's last work to end.
inline double idleCpuMs(int settleMs = 200) {
  QTest::qWait(settleMs);
  const double before = processCpuMs();
  QTest::qWait(1000);
  return processCpuMs() - before;
}

}  // namespace msmtest
