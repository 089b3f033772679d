#!/usr/bin/env bash
# Builds the Debian package from a finished build into a scratch folder and
# reads it back with dpkg-deb, without installing it on this machine:
#   deb_package_test.sh CPACK_COMMAND BUILD_FOLDER VERSION
set -euo pipefail
cpack="$1" build="$2" version="$3"

scratch="$(mktemp -d /tmp/msm-deb-test-XXXXXX)"
modem=""
cleanup() {
  if [ -n "$modem" ]; then kill "$modem" 2>/dev/null || true; wait "$modem" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack could not make the package" >&2
  exit 1
fi
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, found: ${debs[*]}" >&2; exit 1; }
deb="${debs[0]}"
arch="$(dpkg --print-architecture)"
[ "$(basename "$deb")" = "marlo-serial-monitor_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

# Metadata.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = marlo-serial-monitor ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the build says $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends="$(field Depends)"
echo "Depends: $depends"
case "$depends" in *-dev*) fail "depends on a development package: $depends" ;; esac

# Contents: exactly these files, owned by root, with the modes a system expects.
expected="./usr/bin/marlo-fake-modem -rwxr-xr-x root/root
./usr/bin/marlo-serial-monitor -rwxr-xr-x root/root
./usr/lib/systemd/system/marlo-serial-monitor@.service -rw-r--r-- root/root
./usr/share/applications/marlo-serial-monitor.desktop -rw-r--r-- root/root
./usr/share/icons/hicolor/scalable/apps/marlo-serial-monitor.svg -rw-r--r-- root/root
./usr/share/man/man1/marlo-fake-modem.1.gz -rw-r--r-- root/root
./usr/share/man/man1/marlo-serial-monitor.1.gz -rw-r--r-- root/root"
actual="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6, $1, $2 }' | LC_ALL=C sort)"
if [ "$actual" != "$expected" ]; then
  fail "contents differ"
  diff <(echo "$expected") <(echo "$actual") >&2 || true
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# Every library the programs load comes from a package the package depends on.
needed_by() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
monitor_needs="$(needed_by "$root/usr/bin/marlo-serial-monitor")"
for lib in libQt6Core.so.6 libQt6Widgets.so.6; do
  grep -qx "$lib" <<<"$monitor_needs" || fail "marlo-serial-monitor does not load $lib: the check below would prove nothing"
done
for program in "$root"/usr/bin/*; do
  for lib in $(needed_by "$program"); do
    # The loader takes the library of this architecture, so only that owner counts.
    owner="$(dpkg -S "*/$lib" 2>/dev/null | sed -n "s/^\([^:]*\):$arch: .*/\1/p" | head -n1)"
    if [ -z "$owner" ]; then
      fail "$(basename "$program") loads $lib, which no installed package provides"
    elif ! sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends" | grep -qxF "$owner"; then
      fail "$(basename "$program") loads $lib from $owner, which Depends lacks"
    fi
  done
  if readelf -d "$program" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "$(basename "$program") keeps a library path: $(readelf -d "$program" | grep -E 'RPATH|RUNPATH')"
  fi
done

# The desktop entry is valid and points at what the package carries.
desktop="$root/usr/share/applications/marlo-serial-monitor.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate refused the entry"
exec_command="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[ -x "$root/usr/bin/$exec_command" ] || fail "Exec=$exec_command is not a program of the package"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon has no scalable icon"
python3 - "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" <<'EOF' || fail "the icon is not an SVG image"
import sys, xml.etree.ElementTree as tree
svg = tree.parse(sys.argv[1]).getroot()
sys.exit(0 if svg.tag == "{http://www.w3.org/2000/svg}svg" and svg.get("viewBox") else 1)
EOF

# The manual pages read without a warning, and the program's names its version.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings="$(zcat "$page" | groff -man -ww -z -Tutf8 2>&1)"
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
zcat "$root/usr/share/man/man1/marlo-serial-monitor.1.gz" | grep -q "MarloSerialMonitor $version" ||
  fail "the manual page does not carry version $version"

# The service unit runs the packaged program without windows, capturing, and
# systemd finds nothing wrong in it. systemd-analyze checks that the program
# exists, so a copy of the unit points at the one unpacked here.
unit="$root/usr/lib/systemd/system/marlo-serial-monitor@.service"
exec_line="$(sed -n 's/^ExecStart=//p' "$unit")"
case "$exec_line" in
  "/usr/bin/marlo-serial-monitor --headless --capture %i"*) ;;
  *) fail "the unit runs '$exec_line'" ;;
esac
if command -v systemd-analyze >/dev/null; then
  mkdir "$scratch/units"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$scratch/units/marlo-serial-monitor@.service"
  ln -s marlo-serial-monitor@.service "$scratch/units/marlo-serial-monitor@lab1.service"
  # The manual page it names is in the package, not yet on this machine.
  if ! verdict="$(systemd-analyze verify --man=no "$scratch/units/marlo-serial-monitor@lab1.service" 2>&1)" || [ -n "$verdict" ]; then
    fail "systemd-analyze verify: $verdict"
  fi
else
  echo "systemd-analyze is not installed: the unit's check by systemd is skipped"
fi

# The packaged fake modem, stripped as it is, still answers.
mkdir "$scratch/run"
"$root/usr/bin/marlo-fake-modem" "$scratch/run" 1 >"$scratch/modem.log" 2>&1 &
modem=$!
for _ in $(seq 100); do [ -e "$scratch/run/COM1" ] && break; sleep 0.05; done
if [ -e "$scratch/run/COM1" ]; then
  exec 3<>"$scratch/run/COM1"
  stty -F "$scratch/run/COM1" raw -echo
  printf 'AT\r' >&3
  answer="$(timeout 5 head -c 6 <&3 | od -An -c | tr -s ' ')"
  exec 3>&-
  [ "$answer" = " \r \n O K \r \n" ] || fail "the modem answered '$answer'"
  grep -q '^marlo-fake-modem: ' "$scratch/modem.log" || fail "the modem does not say its installed name: $(cat "$scratch/modem.log")"
else
  fail "the packaged modem did not link COM1: $(cat "$scratch/modem.log")"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package $(basename "$deb") checked"
