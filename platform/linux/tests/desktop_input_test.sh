#!/usr/bin/env bash
# desktop_input_test.sh BINARY: runs the clipboard, key-monitor and paste tests in a
# private X server under openbox.
set -u
source "$(dirname "$0")/../../../tests/session/common.sh"
session_need Xvfb openbox xdotool xclip setxkbmap
session_begin
bin=$1

exec 3< <(Xvfb -displayfd 1 -noreset -screen 0 1280x800x24 -nolisten tcp 2>"$SESSION_DIR/xvfb.log")
session_track $! Xvfb
read -r -t 10 n <&3 || session_skip "Xvfb did not start"
export DISPLAY=":$n"
export QT_QPA_PLATFORM=xcb

openbox --sm-disable >"$SESSION_DIR/openbox.log" 2>&1 &
session_track $! openbox
wait_for 10 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window' || session_skip "openbox did not start"
"$bin"
