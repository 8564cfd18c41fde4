#!/usr/bin/env bash
# How soon a dictation's delivery starts while the program reads a long chat for the first
# time: a generated chat page of TURNS turns (default 1000) in headless Chromium, delivered to
# ROUNDS times (default 3), each during a full read of the chat. Prints one line per round.
#   bench/input/run_delivery.sh [BUILD_DIR] [TURNS] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
turns=${2:-1000}
rounds=${3:-3}
bench=$build/bench/input/delivery_bench
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
session_begin
start_desktop
set_a11y_enabled true
page="$SESSION_DIR/chat-$turns.html"
python3 "$root/tests/pages/generate_chat.py" "$turns" > "$page"
start_chromium "$page" --title "Chat di $turns turni"
sleep 2
QT_QPA_PLATFORM=xcb "$bench" "$CHROMIUM_PID" "$CHROMIUM_WINDOW" "$rounds"
