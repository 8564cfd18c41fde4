#!/usr/bin/env bash
# x11_workspace_test.sh BINARY: runs the X11 workspace tests in a private X server,
# once without a window manager and once under openbox.
set -euo pipefail
source "$(dirname "$0")/../../../../tests/session/common.sh"
session_need Xvfb openbox
session_begin
bin=$1

start_x() {
  exec 3< <(Xvfb -displayfd 1 -noreset -screen 0 1280x800x24 -nolisten tcp 2>"$SESSION_DIR/xvfb.log")
  local pid=$!
  session_track $pid Xvfb
  read -r -t 10 n <&3 || session_skip "Xvfb did not start"
  export DISPLAY=":$n"
}

start_x
TAVIMOR_TEST_WM= "$bin" || exit 1
unset TAVIMOR_TEST_WM

openbox --sm-disable >"$SESSION_DIR/openbox.log" 2>&1 &
session_track $! openbox
wait_for 10 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window' || session_skip "openbox did not start"
TAVIMOR_TEST_WM=1 "$bin"
