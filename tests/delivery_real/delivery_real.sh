#!/usr/bin/env bash
# Real text delivery: a chat's message box in Chromium on a headless desktop, delivered to by
# the test binary.  Usage: delivery_real.sh TEST_BINARY
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# Leaks inside libdbus, GLib and libatspi are not ours to free.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
session_need xclip xdotool
session_begin
start_desktop
# The user has accessibility on, as the program asks.
set_a11y_enabled true
start_chromium "$root/tests/pages/compose.html" --title "Composer"
export CHAT_PID=$CHROMIUM_PID CHAT_WINDOW=$CHROMIUM_WINDOW
QT_QPA_PLATFORM=xcb "$1"
