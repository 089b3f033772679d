#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) and runs each
# for a bounded time from its seed corpus; a crash, a hang, a leak or a
# sanitizer report fails the run. MSM_FUZZ_SECONDS sets each target's time
# (60 by default). What a failing target found is kept in build-fuzz/found/.
# MSM_FUZZ_COVERAGE=1 then replays what each target found on a build with
# coverage and prints llvm-cov's line and branch figures for the project's
# files (in build-fuzz-cov/).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${MSM_FUZZ_SECONDS:-60}"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DMSM_FUZZ=ON -DMSM_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice cmake --build build-fuzz -j"$(nproc)" --target msm_fuzz
mkdir -p build-fuzz/found
coverage="${MSM_FUZZ_COVERAGE:-}"
if [ -n "$coverage" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz-cov -DMSM_FUZZ=ON -DMSM_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
  nice cmake --build build-fuzz-cov -j"$(nproc)" --target msm_fuzz
fi
status=0
for src in fuzz/*_fuzz.cpp; do
  target="$(basename "$src" .cpp)"
  name="${target%_fuzz}"
  seeds="fuzz/corpus/$name"
  [ -d "$seeds" ] || { echo "fuzz: $name has no corpus folder $seeds" >&2; status=1; continue; }
  # New inputs go to a scratch folder, so the corpus in the repository stays small.
  work="$(mktemp -d)"
  log="build-fuzz/$name.log"
  started=$SECONDS
  if nice "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/found/$name-" "$work" "$seeds" >"$log" 2>&1; then
    done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)"
    echo "fuzz: $name passed in $((SECONDS - started)) s: ${done_line:-(no final line)}"
  else
    echo "fuzz: $name FAILED; the end of $log:" >&2
    tail -40 "$log" >&2
    status=1
  fi
  if [ -n "$coverage" ]; then
    profile="build-fuzz-cov/$name"
    LLVM_PROFILE_FILE="$profile.profraw" "build-fuzz-cov/fuzz/$target" -runs=0 "$work" "$seeds" >/dev/null 2>&1
    llvm-profdata-14 merge -sparse "$profile.profraw" -o "$profile.profdata"
    llvm-cov-14 report "build-fuzz-cov/fuzz/$target" -instr-profile="$profile.profdata" \
      -ignore-filename-regex='^/usr/|/fuzz/|/build-' | sed "s/^/fuzz: $name coverage: /"
  fi
  rm -rf "$work"
done
exit $status
