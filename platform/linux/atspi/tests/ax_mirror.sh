#!/usr/bin/env bash
# The mirror of an application's tree against literal walks in headless Chromium and in a Qt
# window, then the accessibility bus restarted under the reader.
# Usage: ax_mirror.sh TEST_BINARY QT_WINDOW
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
test_binary=$1
qt_window=$2
# Leaks inside libdbus, GLib and libatspi are not ours to free.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
session_begin
start_desktop
session_need chromium xdotool

# The test opens and closes browsers itself: a page and a window title in, the process out.
cat > "$SESSION_DIR/start-chat.sh" <<EOS
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
start_chromium "\$1" --title "\$2" >&2
echo "\$CHROMIUM_PID"
EOS
# Kills the accessibility bus, its launcher and its registry at once, as a crash would.
cat > "$SESSION_DIR/bus-kill.sh" <<EOS
# -u only, on purpose: here a command's non-zero status is often the answer being waited for
# (grep -q on a status log, a process expected to have ended), and pipefail would fail a
# producer that grep -q cut short. Each check reports its own failure with its context.
set -u
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
a11y=\$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress | tr -d ' ')
registry=\$(dbus-send --bus="\$a11y" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.atspi.Registry | awk '{print \$2}')
kill -9 $ATSPI_LAUNCHER_PID \$(descendants_of $ATSPI_LAUNCHER_PID) \$registry
EOS
export CHAT_START=$SESSION_DIR/start-chat.sh
export BUS_KILL=$SESSION_DIR/bus-kill.sh
export QT_WINDOW=$qt_window
export PAGES=$root/tests/pages
export CHAT_EXPECTED=$root/tests/pages/chat.expected
status=0
"$test_binary" || status=$?
# The session bus started a new launcher (and through it a bus and a registry): they are ours too.
session_bus=$(awk '$2 == "dbus-daemon" { print $1; exit }' "$SESSION_DIR/pids")
for pid in $(descendants_of "$session_bus"); do
  session_track "$pid" activated-service
done
[ $status = 0 ] || exit $status
echo "ax_mirror: all passed"
