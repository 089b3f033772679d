#!/usr/bin/env bash
# Runs the README's "Trying it without hardware" recipe exactly as written,
# taken from the README itself so that the two cannot drift apart:
#   recipe_test.sh README BUILD_FOLDER
# Once as written (the windows on the offscreen platform stand in for a
# display) and once with --headless added to the monitor's line, as the
# README says to do over SSH. Each run must print the modem's answer, leave
# no process behind and remove its scratch folder.
set -euo pipefail
readme="$1" build="$2"

# The indented block that follows the marker line "<!-- recipe: NAME".
block() {
  awk -v name="$1" '
    index($0, "<!-- recipe: " name) == 1 { inside = 1; next }
    inside && /^$/ && !started { next }
    inside && /^    / { started = 1; print substr($0, 5); next }
    inside && started { exit }' "$readme"
}
try="$(block try)"
stop="$(block stop)"
[ -n "$try" ] && [ -n "$stop" ] || { echo "FAIL: the recipe's blocks are missing from $readme" >&2; exit 1; }
monitorLine='"$msm/marlo-serial-monitor" & monitor=$!'
headlessLine='"$msm/marlo-serial-monitor" --headless & monitor=$!'
grep -qF "$monitorLine" <<<"$try" || { echo "FAIL: no monitor line to add --headless to" >&2; exit 1; }

# A stand-in for the checkout: the recipe finds the build as ./build.
checkout="$(mktemp -d /tmp/msm-recipe-XXXXXX)"
trap '[ -n "${KEEP:-}" ] || rm -rf "$checkout"' EXIT
ln -s "$(cd "$build" && pwd)" "$checkout/build"

failures=0
fail() { echo "FAIL ($variant): $*" >&2; failures=$((failures + 1)); }

for variant in windows headless; do
  recipe="$try"
  if [ "$variant" = headless ]; then
    recipe="$(awk -v from="$monitorLine" -v to="$headlessLine" '
      { at = index($0, from); if (at) $0 = substr($0, 1, at - 1) to substr($0, at + length(from)); print }' <<<"$try")"
  fi
  out="$checkout/$variant.out"
  # The recipe, then what the test looks at, then the README's way to stop.
  (
    cd "$checkout"
    export QT_QPA_PLATFORM=offscreen
    unset DISPLAY WAYLAND_DISPLAY
    [ "$variant" = headless ] && unset QT_QPA_PLATFORM
    timeout 60 bash -c "
$recipe
echo \"scratch=\$PWD monitor=\$monitor modem=\$modem\"
$stop
echo \"back=\$PWD\"
" >"$out" 2>&1 || echo "recipe-shell-status=$?" >>"$out"
  )
  scratch="" monitor="" modem=""
  read -r scratch monitor modem < <(sed -n 's/^scratch=\(.*\) monitor=\(.*\) modem=\(.*\)$/\1 \2 \3/p' "$out") || true
  tr -d '\r' <"$out" | grep -qx 'OK' || fail "the modem's answer OK was not printed"
  if [ "$variant" = headless ]; then
    grep -q 'TX:ATZ\[13\]' "$out" || fail "no TX record on standard output"
    grep -q 'RX:\[13\]\[10\]OK\[13\]\[10\]' "$out" || fail "no RX record on standard output"
  fi
  [ -n "$scratch" ] || fail "the recipe did not get as far as its end"
  [ -n "$scratch" ] && [ -e "$scratch" ] && fail "the scratch folder $scratch is left behind"
  grep -qx "back=$checkout" "$out" || fail "the stop did not return to the checkout"
  for pid in $monitor $modem; do
    kill -0 "$pid" 2>/dev/null && { fail "process $pid is still running"; kill "$pid"; }
  done
  grep -q '^recipe-shell-status=' "$out" && fail "the recipe's shell ended with $(grep '^recipe-shell-status=' "$out")"
  if [ "$failures" -gt 0 ]; then
    echo "---- what the $variant recipe printed:" >&2
    cat "$out" >&2
  fi
done
[ "$failures" -eq 0 ] && echo "The README's recipe works, with the windows and with --headless."
exit $((failures > 0))
