#!/usr/bin/env bash
# Installs what is needed, builds and starts the program. Without a display (no DISPLAY or
# WAYLAND_DISPLAY) it runs the headless demo instead: demo/demo.sh with the program just built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display here: running the headless demo (demo/demo.sh) instead" >&2
  exec bash "$root/demo/demo.sh" --binary "$root/build/release/app/tavimor" "$@"
fi
exec "$root/build/release/app/tavimor" "$@"
