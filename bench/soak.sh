#!/usr/bin/env bash
# The soak: does the program's memory level off in a long run?
#   bash bench/soak.sh [MINUTES] [BUILD]      (default: 30 minutes, build-soak of the checkout)
# Runs the program headless for MINUTES in a scratch folder, with a capture
# running, the fake modem as its device and bench/soak_driver.py as an
# application that keeps opening COM10 (and its network port), talking and
# closing, with refused and nonsensical network clients among them. With
# MSM_SOAK_DEVICE=network (the default) the fake modem is reached over the
# network, served by ser2net, which is restarted every 5 minutes so the
# program loses the device and connects again; MSM_SOAK_DEVICE=pty links it
# as COM1 directly. Every 30 seconds it samples the program's resident memory
# (VmRSS, VmHWM of /proc/PID/status) into soak.csv beside the run's logs,
# and at the end prints the samples every 5 minutes and the growth per
# minute over each half of the run: a leak grows in both halves, a program
# that levels off grows only in the first. Not part of the tests: it takes
# half an hour.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-30}"
build="${2:-$src/build-soak}"
if [ ! -x "$build/marlo-serial-monitor" ]; then
  cmake -S "$src" -B "$build" -DMSM_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target marlo-serial-monitor fake-modem >/dev/null
fi

device="${MSM_SOAK_DEVICE:-network}"
# Loopback ports nobody holds now: another instance, or a test, may hold the
# virtual port's usual one.
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
listen_port=$(free_port)
work="$(mktemp -d /tmp/msm-soak-XXXXXX)"
modem_pid="" monitor_pid="" ser2net_pid=""
cleanup() {
  for pid in $monitor_pid $ser2net_pid $modem_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

if [ "$device" = pty ]; then
  "$build/fake-modem" "$work" 1 2>"$work/modem.log" & modem_pid=$!
  timeout 10 bash -c "until [ -e '$work/COM1' ]; do sleep 0.1; done"
else
  mkdir "$work/modem"
  "$build/fake-modem" "$work/modem" 1 2>"$work/modem.log" & modem_pid=$!
  timeout 10 bash -c "until [ -e '$work/modem/COM1' ]; do sleep 0.1; done"
  device_port=$(free_port)
  printf '%%YAML 1.1\n---\nconnection: &modem\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n' \
    "$device_port" "$(readlink "$work/modem/COM1")" >"$work/ser2net.yaml"
  start_ser2net() {
    ser2net -d -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" 2>>"$work/ser2net.log" & ser2net_pid=$!
  }
  start_ser2net
  ln -s "rfc2217://127.0.0.1:$device_port" "$work/COM1"
fi
# The records go through a pipe, as to a program reading them; with
# MSM_SOAK_STDOUT=unread, to one that never reads.
if [ "${MSM_SOAK_STDOUT:-read}" = unread ]; then
  # This shell holds the FIFO open and never reads it.
  mkfifo "$work/unread" && exec 3<>"$work/unread"
  "$build/marlo-serial-monitor" --headless --folder "$work" --capture soak --listen ":$listen_port" \
    >"$work/unread" 2>"$work/monitor.log" &
else
  "$build/marlo-serial-monitor" --headless --folder "$work" --capture soak --listen ":$listen_port" \
    > >(wc -c >"$work/printed.count") 2>"$work/monitor.log" &
fi
monitor_pid=$!
timeout 10 bash -c "until [ -e '$work/COM10' ]; do sleep 0.1; done"

seconds=$((minutes * 60))
/usr/bin/python3 "$src/bench/soak_driver.py" "$work" "$seconds" "$listen_port" >"$work/driver.log" 2>&1 &
driver_pid=$!

# RssAnon is the program's own memory; RssFile its libraries' pages as it
# comes to use them.
echo "seconds,vmrss_kb,vmhwm_kb,rssanon_kb,rssfile_kb,capture_bytes" >"$work/soak.csv"
sample() {
  echo "$1,$(awk '/^(VmRSS|VmHWM|RssAnon|RssFile):/ {printf "%s,", $2}' "/proc/$monitor_pid/status")$(stat -c %s "$work/soak.LOG")" \
    >>"$work/soak.csv"
}
start=$SECONDS
while kill -0 "$driver_pid" 2>/dev/null; do
  sample $((SECONDS - start))
  sleep 30
  if [ -n "$ser2net_pid" ] && [ $(((SECONDS - start) % 300)) -lt 30 ]; then
    kill "$ser2net_pid"; wait "$ser2net_pid" 2>/dev/null || true
    start_ser2net
  fi
done
sample $((SECONDS - start))
driver_status=0
wait "$driver_pid" || driver_status=$?

kill "$monitor_pid"
wait "$monitor_pid" || true
monitor_pid=""
echo "Bytes printed on standard output: $(cat "$work/printed.count" 2>/dev/null)"
echo "Device losses told: $(grep -c 'device port: ERROR' "$work/monitor.log" || true)"

echo "Soak of $minutes minutes ($device device) on $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Driver: $(tail -1 "$work/driver.log") (status $driver_status)"
awk -F, -v half=$((seconds / 2)) '
  NR == 1 { next }
  { t[NR] = $1; rss[NR] = $2; anon[NR] = $4; last = NR }
  NR == 2 || $1 % 300 < 30 {
    printf "  %5.1f min  VmRSS %6.1f MB (own %5.1f, libraries %5.1f)  VmHWM %6.1f MB  capture %6.1f MB\n", $1 / 60, $2 / 1000, $4 / 1000, $5 / 1000, $3 / 1000, $6 / 1e6
  }
  END {
    # Growth per minute over each half, from the first sample after a minute
    # of warming up.
    for (i = 2; i <= last && t[i] < 60; i++) {}
    a = i
    for (m = a; m < last && t[m] < half; m++) {}
    printf "  first half:  VmRSS %+.1f kB/min (%.1f to %.1f MB), own %+.1f kB/min\n", (rss[m] - rss[a]) / ((t[m] - t[a]) / 60), rss[a] / 1000, rss[m] / 1000, (anon[m] - anon[a]) / ((t[m] - t[a]) / 60)
    printf "  second half: VmRSS %+.1f kB/min (%.1f to %.1f MB), own %+.1f kB/min\n", (rss[last] - rss[m]) / ((t[last] - t[m]) / 60), rss[m] / 1000, rss[last] / 1000, (anon[last] - anon[m]) / ((t[last] - t[m]) / 60)
  }' "$work/soak.csv"
echo "Samples, logs and the capture: $work"
