#!/usr/bin/env bash
# x11_input_test.sh BINARY: runs the hot-key and synthetic-input tests in a private X
# server, once without a window manager and once under openbox.
set -u
source "$(dirname "$0")/../../../tests/session/common.sh"
session_need Xvfb openbox xdotool setxkbmap xkbcomp xmodmap
session_begin
bin=$1

exec 3< <(Xvfb -displayfd 1 -noreset -screen 0 1280x800x24 -nolisten tcp 2>"$SESSION_DIR/xvfb.log")
session_track $! Xvfb
read -r -t 10 n <&3 || session_skip "Xvfb did not start"
export DISPLAY=":$n"

TAVIMOR_TEST_WM= "$bin" || exit 1
unset TAVIMOR_TEST_WM

openbox --sm-disable >"$SESSION_DIR/openbox.log" 2>&1 &
session_track $! openbox
wait_for 10 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window' || session_skip "openbox did not start"
TAVIMOR_TEST_WM=1 "$bin"
