#!/usr/bin/env bash
# Benchmark of reading over AT-SPI: generated chat pages of 40, 300 and 1000 turns in headless
# Chromium, each read with readLines and dump, then every half second while Chromium's CPU is
# measured. Prints one line of figures per page.
#   bench/ax/run.sh [BUILD_DIR] [TURNS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(40 300 1000)
bench=$build/bench/ax/ax_bench
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
session_begin
start_desktop
for turns in "${sizes[@]}"; do
  page="$SESSION_DIR/chat-$turns.html"
  python3 "$root/tests/pages/generate_chat.py" "$turns" > "$page"
  start_chromium "$page" --title "Chat di $turns turni"
  sleep 2 # let the page settle before measuring the idle CPU
  "$bench" "$CHROMIUM_PID" "$turns" 10
  stop_chromium
done
