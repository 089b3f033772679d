#!/usr/bin/env bash
# Profiles the program inside one phase of the benchmark, to find what a
# missed target costs:
#   bash bench/profile.sh SUBJECT PHASE SECONDS [perf|heaptrack] [bridge_bench options]
# SUBJECT: display or capture. PHASE: idle, rtt, throughput or memory.
# The tool is perf (default; MSM_PERF_FREQ sets its samples per second,
# 999 unless given), heaptrack, strace or gdb-FUNCTION (call stacks that
# reach FUNCTION). SUBJECT may also be relay, to compare.
# The benchmark pauses before the phase, the profiler attaches to the
# program's pid for SECONDS while the phase runs, and its report is written
# to /tmp/msm-profile-SUBJECT-PHASE.{data,txt} (heaptrack: .zst, whole run). Run bench/run.sh once first
# (it builds build-bench).
set -euo pipefail
subject="${1:?subject}"; phase="${2:?phase}"; seconds="${3:-10}"; tool="${4:-perf}"
shift $(( $# < 4 ? $# : 4 ))
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${MSM_BENCH_BUILD:-$src/build-bench}"  # another build folder may be named
out="/tmp/msm-profile-$subject-$phase"
work="$(mktemp -d /tmp/msm-profile-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

# heaptrack cannot attach to a running Qt program here (its gdb injection
# fails), so it is loaded from the start: the capture host (which ends cleanly
# on SIGTERM) runs under its preload library, recording from launch.
host="$build/bench/msm-bench-capture"
if [ "$tool" = heaptrack ]; then
  [ "$subject" = capture ] || { echo "heaptrack: profile the capture subject" >&2; exit 2; }
  rm -f "$out.zst"
  mkfifo "$work/heap"
  cat >"$work/host.sh" <<WRAP
#!/bin/sh
/usr/lib/heaptrack/libexec/heaptrack_interpret <"$work/heap" | zstd -q -c >"$out.zst" &
LD_PRELOAD=/usr/lib/heaptrack/libheaptrack_preload.so DUMP_HEAPTRACK_OUTPUT="$work/heap" exec "$host"
WRAP
  chmod +x "$work/host.sh"
  host="$work/host.sh"
fi

mkfifo "$work/go"
"$build/bench/bridge_bench" --program "$build/marlo-serial-monitor" \
  --capture-host "$host" --only "$subject" --hold-before "$phase" \
  --logs "$work" "$@" <"$work/go" >"$work/table.md" 2>"$work/bench.err" &
bench=$!
pids+=($bench)
exec 3>"$work/go"
for _ in $(seq 600); do grep -q 'holding before' "$work/bench.err" && break; sleep 0.1; done
pid="$(sed -n 's/.*bridge pid \([0-9]*\).*/\1/p' "$work/bench.err" | head -n1)"
[ -n "$pid" ] || { cat "$work/bench.err" >&2; exit 1; }
case "$tool" in
  perf)
    perf record -q -F ${MSM_PERF_FREQ:-999} --call-graph dwarf,16384 -p "$pid" -o "$out.data" -- sleep "$seconds" 2>"$work/perf.err" &
    prof=$! ;;
  heaptrack) prof="" ;;  # loaded at start, see above
  strace)
    timeout "$seconds" strace -f -tt -T -p "$pid" -o "$out.txt" 2>"$work/strace.err" &
    prof=$! ;;
  gdb-*)
    # gdb-FUNCTION: the first 12 call stacks that reach FUNCTION in the phase.
    printf '%s\n' "set pagination off" "set \$n = 0" "break ${tool#gdb-}" "commands" "silent" "bt 16" \
      "set \$n = \$n + 1" "if \$n >= 12" "detach" "quit" "end" "continue" "end" "continue" >"$work/gdb.cmd"
    timeout $((seconds + 30)) gdb -q -batch -p "$pid" -x "$work/gdb.cmd" >"$out.txt" 2>&1 &
    prof=$! ;;
esac
sleep 1
echo >&3
case "$tool" in strace | gdb-*) wait "$prof" || true ;; esac
if [ "$tool" = perf ]; then
  wait "$prof" || true
  perf report -i "$out.data" --no-children --percent-limit 1 --stdio -g caller,0.5,callee --max-stack 12 \
    >"$out.txt" 2>/dev/null || true
  perf report -i "$out.data" --no-children --sort dso,sym --stdio -g none --percent-limit 0.3 >"$out.flat.txt" 2>/dev/null || true
fi
exec 3>&-
wait "$bench" || true
if [ "$tool" = heaptrack ]; then
  for _ in $(seq 100); do pgrep -f "heaptrack_interpret" >/dev/null || break; sleep 0.2; done
  heaptrack_print -f "$out.zst" >"$out.txt" 2>/dev/null || true
fi
cat "$work/table.md"
echo "profile: $out.txt (flat: $out.flat.txt)" >&2
