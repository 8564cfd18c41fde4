#!/usr/bin/env bash
# desktop_input_test.sh BINARY: runs the clipboard, key-monitor and paste tests in a
# private X server under openbox.
set -euo pipefail
here=$(dirname "$0")
source "$here/../../../../tests/session/common.sh"
source "$here/../../../../tests/session/desktop.sh"
session_need xdotool xclip setxkbmap xprop xdpyinfo
session_begin
start_xvfb
start_openbox
QT_QPA_PLATFORM=xcb "$1"
