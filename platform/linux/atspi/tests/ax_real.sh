#!/usr/bin/env bash
# Real reading over AT-SPI: a chat page in headless Chromium, read by the inspector and by the
# reading logic on the accessibility queue.  Usage: ax_real.sh TEST_BINARY INSPECTOR
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
test_binary=$1
inspect=$2
# Leaks inside libdbus, GLib and libatspi are not ours to free.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
session_begin
start_desktop
start_chromium "$root/tests/pages/chat.html" --title "Chat di prova"

# A test opens and kills a browser of its own: a page and a window title in, the process out.
cat > "$SESSION_DIR/start-chat.sh" <<EOS
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
start_chromium "\$1" --title "\$2" >&2
echo "\$CHROMIUM_PID"
EOS
export CHAT_START=$SESSION_DIR/start-chat.sh
export CHAT_PID=$CHROMIUM_PID
export CHAT_PAGE=$root/tests/pages/chat.html
export CHAT_EXPECTED=$root/tests/pages/chat.expected

# The inspector finds the browser by name; before the wake its tree is asleep.
"$inspect" --list | grep -q "^$CHROMIUM_PID	Chromium$" || { echo "FAIL: inspector did not list Chromium" >&2; exit 1; }

"$test_binary"

# The inspector prints the same lines (the tests above woke the page: start a fresh one and wake
# it through the inspector).
stop_chromium
start_chromium "$root/tests/pages/chat.html" --title "Chat di prova"
"$inspect" --wake --wait 30 Chromium > "$SESSION_DIR/lines.txt"
diff -u "$CHAT_EXPECTED" "$SESSION_DIR/lines.txt"
"$inspect" --dump "$CHROMIUM_PID" | sed -n 2p | grep -qx 'AXWindow \[AXStandardWindow\] titolo="Chat di prova"' ||
  { echo "FAIL: the dump does not list the window" >&2; exit 1; }

# Firefox gives the same lines for the same page: its text is hypertext, which the service
# presents as Chromium's text leaves. (It exposes its tree because accessibility is on by now.)
stop_chromium
if command -v firefox-esr >/dev/null; then
  start_firefox "$root/tests/pages/chat.html" --title "Chat di prova"
  "$inspect" --wait 60 "$FIREFOX_PID" > "$SESSION_DIR/firefox-lines.txt"
  diff -u "$CHAT_EXPECTED" "$SESSION_DIR/firefox-lines.txt" || { echo "FAIL: Firefox's lines differ" >&2; exit 1; }
  stop_firefox
else
  session_skip "missing command: firefox-esr"
fi
echo "ax_real: all passed"
