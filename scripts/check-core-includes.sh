#!/usr/bin/env bash
# Fails when a core subsystem includes a Linux, desktop or UI header.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
core="settings hotkeys accessibility voice delivery controller platform/fake"
core_files=$(find $core -name '*.h' -o -name '*.cpp' | grep -v '/tests/' || true)
core_files="$core_files $(find platform -maxdepth 1 -name '*.h')"
pattern='#include *[<"](X11/|xcb/|atspi|at-spi|glib|gio/|dbus/|libspeechd|speech-dispatcher/|pocketsphinx|sphinxbase|pulse/|cld2|QtWidgets|QtGui|QWidget|QApplication|QGuiApplication|QClipboard|QSystemTrayIcon|platform/linux/|ui/)'
bad=$(grep -nE "$pattern" $core_files || true)
if [ -n "$bad" ]; then
  echo "The core must not include Linux or UI headers:" >&2
  echo "$bad" >&2
  exit 1
fi
