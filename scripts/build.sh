#!/usr/bin/env bash
# build.sh release|test  -> configures and builds build/<kind>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
case "$kind" in
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIMOR_BUILD_TESTS=OFF) ;;
  test)    opts=(-DCMAKE_BUILD_TYPE=Debug -DTAVIMOR_SANITIZE=ON -DTAVIMOR_WERROR=ON) ;;
  *) echo "usage: build.sh release|test" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/build/$kind" -G Ninja "${opts[@]}" >/dev/null
cmake --build "$root/build/$kind"
