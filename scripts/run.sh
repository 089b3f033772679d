#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it in the current
# folder (the folder where ./COM10 appears and where tables and logs go).
set -euo pipefail
here="$(pwd)"
src="$(cd "$(dirname "$0")/.." && pwd)"
bash "$src/scripts/deps.sh"
cmake -S "$src" -B "$src/build" -DMSM_BUILD_TESTS=OFF >/dev/null
cmake --build "$src/build" -j"$(nproc)"
cd "$here"
exec "$src/build/marlo-serial-monitor"
