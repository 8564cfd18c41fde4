#!/usr/bin/env bash
# ui_desktop_test.sh DESKTOP_TEST_BINARY TAVIMOR_BINARY: the panel and the tray on a private
# X server without a window manager, then the real program from start to "Esci".
# -u only, on purpose: here a command's non-zero status is often the answer being waited for
# (grep -q on a status log, a process expected to have ended), and pipefail would fail a
# producer that grep -q cut short. Each check reports its own failure with its context.
set -u
source "$(dirname "$0")/../../tests/session/common.sh"
session_need Xvfb trayer xdotool
session_begin
desktop_test=$1
tavimor=$2

exec 3< <(Xvfb -displayfd 1 -noreset -screen 0 1280x800x24 -nolisten tcp 2>"$SESSION_DIR/xvfb.log")
session_track $! Xvfb
read -r -t 10 n <&3 || session_skip "Xvfb did not start"
export DISPLAY=":$n"
# The XEmbed tray of the X server, whatever session bus the caller may have.
unset DBUS_SESSION_BUS_ADDRESS
export QT_QPA_PLATFORM=xcb

"$desktop_test" || exit 1

# The program itself: with no tray host its panel is a window; "Esci" ends it at once.
"$tavimor" >"$SESSION_DIR/tavimor.log" 2>&1 &
pid=$!
session_track $pid tavimor
find_window() { xdotool search --onlyvisible --name '^Vesmira$' | head -1; }
wait_for 20 bash -c "xdotool search --onlyvisible --name '^Vesmira$'" || {
  cat "$SESSION_DIR/tavimor.log" >&2
  echo "FAIL: the program showed no window without a tray" >&2
  exit 1
}
win=$(find_window)
eval "$(xdotool getwindowgeometry --shell "$win")"
if [ "$WIDTH" != 380 ]; then
  echo "FAIL: the window is $WIDTH pixels wide, not 380" >&2
  exit 1
fi
# "Esci" is the last button of the footer, at the bottom right inside the 16-pixel margin.
xdotool mousemove $((X + WIDTH - 16 - 18)) $((Y + HEIGHT - 16 - 12)) click 1
for _ in $(seq 50); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if kill -0 $pid 2>/dev/null; then
  echo "FAIL: the program still runs 5 s after \"Esci\"" >&2
  exit 1
fi
wait $pid
rc=$?
if [ $rc != 0 ]; then
  cat "$SESSION_DIR/tavimor.log" >&2
  echo "FAIL: the program ended with status $rc" >&2
  exit 1
fi
echo "the program ended at \"Esci\""
