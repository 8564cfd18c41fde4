#!/usr/bin/env bash
# Benchmark of the X11 input services: keymap reads, hot-key grabs, synthetic keys, and how
# long after a synthetic Ctrl+V Chromium asks for the clipboard. Prints one line of figures.
#   bench/input/run.sh [BUILD_DIR] [PASTES]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
pastes=${2:-20}
bench=$build/bench/input/input_bench
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
session_begin
start_desktop
start_chromium "data:text/html,<title>Campo</title><textarea autofocus style='width:90%;height:80%'></textarea>" --title Campo --no-a11y
xdotool windowactivate --sync "$CHROMIUM_WINDOW"
sleep 1
QT_QPA_PLATFORM=xcb "$bench" "$pastes"
