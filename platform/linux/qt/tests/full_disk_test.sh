#!/usr/bin/env bash
# Runs full_disk_test on a 256 KiB tmpfs that it fills up. The tmpfs is mounted in a mount
# namespace of the test's own (as root, or in a user namespace otherwise), so it vanishes with
# the test, whatever happens to it.
#   full_disk_test.sh FULL_DISK_TEST_BINARY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../../tests/session/common.sh"
bin=$1
session_need unshare mount
dir=$(mktemp -d /tmp/tavimor-full.XXXXXX)
trap 'rmdir "$dir" 2>/dev/null || true' EXIT
inner='mount -t tmpfs -o size=256k,mode=0700 tavimor-full "$1" && TAVIMOR_FULL_DISK_DIR="$1" exec "$2"'
if unshare -m true 2>/dev/null; then
  unshare -m bash -c "$inner" _ "$dir" "$bin"
elif unshare -Urm true 2>/dev/null; then
  unshare -Urm bash -c "$inner" _ "$dir" "$bin"
else
  session_skip "no mount namespace for a small tmpfs"
fi
