#!/usr/bin/env bash
# Benchmark of reading over AT-SPI: generated chat pages of 40, 300 and 1000 turns in headless
# Chromium, each read literally and from the mirror, then watched every half second while
# Chromium's CPU is measured; then each page again while it streams replies, the mirror's lines
# compared with a literal walk's. Prints the figures per page.
#   bench/ax/run.sh [BUILD_DIR] [TURNS...]
# SECONDS (default 20) sets how long each page is watched.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(40 300 1000)
watch=${SECONDS_WATCHED:-20}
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
  "$bench" "$CHROMIUM_PID" "$turns" "$watch"
  stop_chromium
  # Streaming starts once the woken tree has filled and the mirror is built.
  start_chromium "file://$page#stream-$((10 + turns / 20))" --title "Chat di $turns turni"
  "$bench" "$CHROMIUM_PID" "$turns" "$((watch * 2))" --stream
  stop_chromium
done
