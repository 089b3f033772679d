#!/usr/bin/env bash
# The window thread's answer under a flood (bench/view_latency.cpp), with the
# windows really shown and painted on a virtual X server, in a Release build
# (build-bench). Arguments go to the program: --mib-per-second N, --seconds N.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$src/build-bench"
command -v Xvfb >/dev/null || { echo "Xvfb is missing (apt install xvfb)" >&2; exit 1; }
cmake -S "$src" -B "$build" -DMSM_BUILD_TESTS=OFF -DMSM_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target msm-bench-views >/dev/null
display=95
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"${TMPDIR:-/tmp}/msm-view-latency-xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$build/bench/msm-bench-views" "$@"
