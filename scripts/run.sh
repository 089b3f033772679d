#!/usr/bin/env bash
# Installs what is missing, builds the program into build/ of the checkout and
# starts it in a working folder, where ./COM10 appears and where the tables,
# captures and macro lists go:
#   bash scripts/run.sh [FOLDER]     FOLDER defaults to ~/MarloSerialMonitor
# The default lies outside the checkout, so nothing the program writes lands
# in the source tree.
set -euo pipefail
usage="usage: bash scripts/run.sh [FOLDER]   (default: ~/MarloSerialMonitor)"
case "${1:-}" in -h | --help) echo "$usage"; exit 0 ;; -*) echo "$usage" >&2; exit 2 ;; esac
[ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
folder="${1:-${HOME:?HOME is not set}/MarloSerialMonitor}"
src="$(cd "$(dirname "$0")/.." && pwd)"
bash "$src/scripts/deps.sh"
cmake -S "$src" -B "$src/build" -DMSM_BUILD_TESTS=OFF >/dev/null
cmake --build "$src/build" -j"$(nproc)"
mkdir -p "$folder"
cd "$folder"
echo "Working folder: $(pwd) (the application opens $(pwd)/COM10)"
exec "$src/build/marlo-serial-monitor"
