#!/usr/bin/env bash
# Installs what is needed, builds and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: built $root/build/release/app/tavimor, but there is no desktop session here" >&2
  echo "run: (no DISPLAY): Tavimor is a tray utility and needs a graphical session to start." >&2
  exit 1
fi
exec "$root/build/release/app/tavimor" "$@"
