#!/usr/bin/env bash
# Looks for tests that pass by chance, before a push: every test of the
# ASan+UBSan build and the core's tests under ThreadSanitizer, each run again
# until it fails, at most REPEATS times (10 unless given), while busy loops
# keep every processor loaded, so that a test that waits for another thread
# or peer by luck rather than by what it can see fails here and not in CI.
#
#   bash scripts/flaky.sh [REPEATS]
#
# MSM_FLAKY_LOAD sets how many busy loops run (one per processor unless
# given; 0 for none). They run at normal priority, as the tests do. It says
# how long each build's runs took, and ends with 1 when a test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-10}
load=${MSM_FLAKY_LOAD:-$(nproc)}
bash scripts/deps.sh
cmake -S . -B build-tests -DMSM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tests -j"$(nproc)"
cmake -S . -B build-tsan -DMSM_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j"$(nproc)" --target msm_core_tests

busy=()
stopLoad() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; }
trap stopLoad EXIT
for ((i = 0; i < load; i++)); do
  yes >/dev/null &
  busy+=($!)
done

report() {
  printf 'flaky.sh: %s: %s in %dm%02ds, with %s busy loop(s) on %s processor(s)\n' \
    "$1" "$2" $(($3 / 60)) $(($3 % 60)) "$load" "$(nproc)"
}
status=0
start=$SECONDS
if (cd build-tests && ctest --output-on-failure -j2 --repeat until-fail:"$repeats"); then
  result=passed
else
  result=FAILED
  status=1
fi
report "ASan+UBSan, every test up to $repeats times" "$result" $((SECONDS - start))
start=$SECONDS
if (cd build-tsan && ctest --output-on-failure -j2 --repeat until-fail:"$repeats" -L CORE -R '^core_'); then
  result=passed
else
  result=FAILED
  status=1
fi
report "ThreadSanitizer, the core's tests up to $repeats times" "$result" $((SECONDS - start))
exit $status
