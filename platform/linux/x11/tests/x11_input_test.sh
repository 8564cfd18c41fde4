#!/usr/bin/env bash
# x11_input_test.sh BINARY: runs the hot-key and synthetic-input tests in a private X
# server, once without a window manager and once under openbox.
set -euo pipefail
here=$(dirname "$0")
source "$here/../../../../tests/session/common.sh"
source "$here/../../../../tests/session/desktop.sh"
session_need xdotool setxkbmap xkbcomp xmodmap xprop xdpyinfo
session_begin
bin=$1

start_xvfb
TAVIMOR_TEST_WM= "$bin" || exit 1
unset TAVIMOR_TEST_WM

start_openbox
TAVIMOR_TEST_WM=1 "$bin"
