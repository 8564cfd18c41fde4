#!/usr/bin/env bash
# Installs every Debian package the project needs (as root, or through sudo), then obtains
# the pinned whisper.cpp sources (scripts/fetch-whisper.sh). Quick when everything is there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t pkgs < <(grep -vE '^\s*(#|$)' "$here/packages.txt")

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# whisper.cpp's sources come in a pinned npm package (scripts/fetch-whisper.sh). A Node.js that
# carries its own npm (as NodeSource's does) conflicts with Debian's npm package, so Debian's is
# installed only when no npm is there.
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: run as root to install: ${missing[*]}" >&2; exit 1; }
    sudo=sudo
  fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

bash "$here/fetch-whisper.sh"
