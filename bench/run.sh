#!/usr/bin/env bash
# The bridge benchmark, in one command:   bash bench/run.sh [bridge_bench options]
# Builds the program and the benchmark in build-bench (Release), starts a
# virtual X server so the program's windows are really shown and painted, and
# measures, on this machine and in this one run: the floor (one pty, no
# bridge), a plain relay (socat joining two ptys), the program with its
# display on, the program with a capture running, and the program with
# --headless (no window; its records printed to /dev/null). The table goes into
# bench/RESULTS.md between its result markers; the rest of that file is kept.
# MSM_BENCH_BEFORE=/path/to/an/earlier/marlo-serial-monitor adds that build as
# one more subject, so a change is measured against what it replaced in the
# same run.
# Then the network benchmark (bench/network_bench.cpp): the program's ports
# over RFC 2217 beside its ptys, against socat over ptys and over TCP; its
# table goes between the network result markers. MSM_BENCH_PARTS="bridge",
# "network" or both (the default) chooses what runs.
# Not part of the tests: it judges speed, not correctness.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$src/build-bench"
results="$src/bench/RESULTS.md"

need=()
command -v socat >/dev/null || need+=(socat)
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xdpyinfo >/dev/null || need+=(x11-utils)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
bash "$src/scripts/deps.sh"

cmake -S "$src" -B "$build" -DMSM_BUILD_TESTS=OFF -DMSM_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target marlo-serial-monitor msm-bench-capture bridge_bench \
  network_bench msm-bench-network >/dev/null
parts="${MSM_BENCH_PARTS:-bridge network}"

logs="$(mktemp -d /tmp/msm-bench-logs-XXXXXX)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A display number nobody holds.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start (see $logs/xvfb.log)" >&2; exit 1; }

# Replaces the section between begin and end markers named $1 in RESULTS.md
# with the file $2 (appended when the markers are not there yet).
put_section() {
  if [ -f "$results" ] && grep -q "<!-- $1:begin" "$results"; then
    awk -v section="$2" -v begin="<!-- $1:begin" -v end="<!-- $1:end" '
      index($0, begin) == 1 { while ((getline line < section) > 0) print line; skip = 1; next }
      index($0, end) == 1 { skip = 0; next }
      !skip { print }' "$results" >"$results.tmp"
  elif [ -f "$results" ]; then
    { cat "$results"; echo; cat "$2"; } >"$results.tmp"
  else
    { echo "# Bridge benchmark"; echo; cat "$2"; } >"$results.tmp"
  fi
  mv "$results.tmp" "$results"
  cat "$2"
}
machine() {
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), kernel $(uname -r), $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo); $(. /etc/os-release && echo "$PRETTY_NAME"); Qt $(qtpaths6 --qt-version 2>/dev/null || echo '?'); $(socat -V | grep -m1 'socat version' | sed 's/ on .*//'); display: Xvfb via the xcb platform. Load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)."
}

status=0
if [[ " $parts " == *" network "* ]]; then
  "$build/bench/network_bench" --host "$build/bench/msm-bench-network" --socat "$(command -v socat)" \
    --logs "$logs" >"$logs/network.md" || status=$?
  {
    echo "<!-- network-results:begin (written by bench/run.sh; edit outside the markers) -->"
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') with \`bash bench/run.sh\`, commit $(git -C "$src" rev-parse --short HEAD)."
    echo
    machine
    echo
    cat "$logs/network.md"
    echo "<!-- network-results:end -->"
  } >"$logs/network-section.md"
  put_section network-results "$logs/network-section.md"
fi
[[ " $parts " == *" bridge "* ]] || { echo "Logs of the bridges: $logs" >&2; exit $status; }

table="$logs/table.md"
"$build/bench/bridge_bench" \
  --program "$build/marlo-serial-monitor" \
  --capture-host "$build/bench/msm-bench-capture" \
  --socat "$(command -v socat)" \
  ${MSM_BENCH_BEFORE:+--program-before "$MSM_BENCH_BEFORE"} \
  --logs "$logs" "$@" >"$table" || status=$?

{
  echo "<!-- results:begin (written by bench/run.sh; edit outside the markers) -->"
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') with \`bash bench/run.sh${*:+ $*}\`, commit $(git -C "$src" rev-parse --short HEAD)$(git -C "$src" diff --quiet HEAD -- core tables monitor util app 2>/dev/null || echo ' (with uncommitted changes)')."
  echo
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), kernel $(uname -r), $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo); $(. /etc/os-release && echo "$PRETTY_NAME"); Qt $(qtpaths6 --qt-version 2>/dev/null || echo '?'); $(socat -V | grep -m1 'socat version' | sed 's/ on .*//'); display: Xvfb via the xcb platform."
  echo
  cat "$table"
  echo "<!-- results:end -->"
} >"$logs/section.md"

if [ -f "$results" ] && grep -q '<!-- results:begin' "$results"; then
  awk -v section="$logs/section.md" '
    /<!-- results:begin/ { while ((getline line < section) > 0) print line; skip = 1; next }
    /<!-- results:end/ { skip = 0; next }
    !skip { print }' "$results" >"$results.tmp"
else
  { echo "# Bridge benchmark"; echo; cat "$logs/section.md"; } >"$results.tmp"
fi
mv "$results.tmp" "$results"
cat "$logs/section.md"
echo "Logs of the bridges: $logs" >&2
exit $status
