#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, builds the core (the
# engine, the ports, the I/O thread) with ThreadSanitizer and runs its tests,
# runs the tests that measure CPU time on a plain build, then each fuzz
# target for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-tests -DMSM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tests -j"$(nproc)"
(cd build-tests && ctest --output-on-failure -j2)
# The core's tests need no window; under ThreadSanitizer any race fails them.
cmake -S . -B build-tsan -DMSM_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j"$(nproc)" --target msm_core_tests
(cd build-tsan && ctest --output-on-failure -j2 -L CORE -R '^core_')
# Idle costs no CPU: measured without a sanitizer's own work, so on a plain
# build of just those tests, one at a time.
cmake -S . -B build-plain -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-plain -j"$(nproc)" --target msm_cpu_tests
(cd build-plain && ctest --output-on-failure -L CPU)
bash scripts/fuzz.sh
