#!/usr/bin/env bash
# Pictures of both windows as a person sees them: the program runs under a
# virtual X server in a scratch folder, with the fake modem linked as COM1 and
# a short request from an "application" on COM10.
#   scripts/screenshot.sh OUTPUT_FOLDER
# Writes screen.png (the whole screen), top.png, monitor.png,
# monitor-search.png (Ctrl+F and "OK" typed), monitor-hex.png (the same
# search in the hex view), monitor-paused.png after a click on the
# pause-all switch, and monitor-lamps.png: the device's input lines of a
# device over the network whose server reports them.
# MSM_BUILD names the build folder (default: build).
set -euo pipefail
out="${1:?usage: scripts/screenshot.sh OUTPUT_FOLDER}"
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${MSM_BUILD:-$src/build}"
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac

need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v import >/dev/null || need+=(imagemagick)
command -v xwininfo >/dev/null || need+=(x11-utils)
command -v xdotool >/dev/null || need+=(xdotool)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [ ! -x "$build/marlo-serial-monitor" ] || [ ! -x "$build/fake-modem" ]; then
  bash "$src/scripts/deps.sh"
  cmake -S "$src" -B "$build" -DMSM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target marlo-serial-monitor fake-modem
fi

mkdir -p "$out"
out="$(cd "$out" && pwd)"
scratch="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${MSM_KEEP:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT

# A display number nobody holds.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$build/fake-modem" "$scratch" 1 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$scratch/COM1" ] && break; sleep 0.1; done

# Its own settings, so the view a user last chose does not decide the
# pictures: the text view first, as a new user sees it.
(cd "$scratch" && XDG_CONFIG_HOME="$scratch/config" exec "$build/marlo-serial-monitor") >"$scratch/program.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$scratch/COM10" ] && break; sleep 0.1; done
sleep 1

# The application asks the modem who it is; the answer crosses back.
if [ -e "$scratch/COM10" ]; then
  exec 3<>"$scratch/COM10"
  stty -F "$scratch/COM10" raw -echo 9600 2>/dev/null || true
  printf 'ATI\r' >&3
  sleep 0.5
  printf 'AT&V\r' >&3
  sleep 1
  exec 3>&-
fi
sleep 1

import -window root "$out/screen.png"
window_id() { xwininfo -root -tree | grep -F "\"$1" | head -n1 | awk '{print $1}'; }
top_id="$(window_id MarloSerialMonitor)"
mon_id="$(window_id Monitor)"
if [ -z "$top_id" ] || [ -z "$mon_id" ]; then echo "windows not found; program output:" >&2; cat "$scratch/program.log" >&2; exit 1; fi
import -window "$top_id" "$out/top.png"
import -window "$mon_id" "$out/monitor.png"
# A search, typed as a user types it, then the hex view's switch at the
# display's foot (its first control).
xdotool windowfocus --sync "$mon_id" 2>/dev/null || true
xdotool key ctrl+f
xdotool type --delay 50 OK
sleep 0.5
import -window "$mon_id" "$out/monitor-search.png"
eval "$(xwininfo -id "$mon_id" | awk '/Height:/ {print "mon_height=" $2}')"
xdotool mousemove --window "$mon_id" 14 $((mon_height - 76)) click 1
sleep 0.5
import -window "$mon_id" "$out/monitor-hex.png"
xdotool mousemove --window "$mon_id" 14 $((mon_height - 76)) click 1
xdotool key Escape
# The all-paused look: the pause-all switch sits in the middle of the panel.
xdotool mousemove --window "$mon_id" 273 18 click 1
sleep 0.5
import -window "$mon_id" "$out/monitor-paused.png"
xdotool mousemove --window "$mon_id" 273 18 click 1

# A device over the network whose lines are known: pyserial's RFC 2217
# server over its loop device, where CTS follows RTS and DSR follows DTR,
# DCD is on and RI off. Another program in another folder is its monitor.
kill "${pids[-1]}" 2>/dev/null || true
wait "${pids[-1]}" 2>/dev/null || true
lamps="$scratch/lamps"
mkdir -p "$lamps"
# The system's Python: the one scripts/deps.sh gives pyserial to.
/usr/bin/python3 -u - >"$lamps/server.port" 2>"$lamps/server.log" <<'PY' &
import select, socket, serial, serial.rfc2217
line = serial.serial_for_url("loop://", timeout=0)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1])
conn, _ = server.accept()
class Out:
    def write(self, data):
        conn.sendall(data)
manager = serial.rfc2217.PortManager(line, Out())
while True:
    if select.select([conn], [], [], 0.1)[0]:
        data = conn.recv(4096)
        if not data:
            break
        echoed = b"".join(manager.filter(data))
        if echoed:
            line.write(echoed)
    if line.in_waiting:
        conn.sendall(b"".join(manager.escape(line.read(line.in_waiting))))
    manager.check_modem_lines()
PY
pids+=($!)
for _ in $(seq 50); do [ -s "$lamps/server.port" ] && break; sleep 0.1; done
if [ ! -s "$lamps/server.port" ]; then echo "the RFC 2217 server did not start:" >&2; cat "$lamps/server.log" >&2; exit 1; fi
ln -s "rfc2217://127.0.0.1:$(cat "$lamps/server.port")" "$lamps/COM1"
(cd "$lamps" && XDG_CONFIG_HOME="$scratch/config" exec "$build/marlo-serial-monitor") >"$lamps/program.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$lamps/COM10" ] && break; sleep 0.1; done
sleep 2
mon_id="$(window_id Monitor)"
if [ -n "$mon_id" ]; then
  # DTR switched on: DSR follows it at the far end.
  xdotool mousemove --window "$mon_id" 445 56 click 1
  sleep 1
  import -window "$mon_id" "$out/monitor-lamps.png"
fi
ls -1 "$out"/*.png
