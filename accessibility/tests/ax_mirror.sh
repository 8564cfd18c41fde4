#!/usr/bin/env bash
# The mirror of an application's tree against literal walks in headless Chromium.
# Usage: ax_mirror.sh TEST_BINARY
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
test_binary=$1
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
export CHAT_START=$SESSION_DIR/start-chat.sh
export PAGES=$root/tests/pages
export CHAT_EXPECTED=$root/tests/pages/chat.expected
"$test_binary"
echo "ax_mirror: all passed"
