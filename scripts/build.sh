#!/usr/bin/env bash
# build.sh release|test|tsan  -> configures and builds build/<kind>
#   release: the program, optimised
#   test:    everything, with AddressSanitizer and UndefinedBehaviorSanitizer (what CI runs)
#   tsan:    with ThreadSanitizer, only what CI runs under it: the unit tests and the real test
#            of the X11 workspace (the AT-SPI reading tests are built too, for running by hand)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
targets=()
case "$kind" in
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIMOR_BUILD_TESTS=OFF) ;;
  test)    opts=(-DCMAKE_BUILD_TYPE=Debug -DTAVIMOR_SANITIZE=ON -DTAVIMOR_WERROR=ON) ;;
  tsan)    opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIMOR_TSAN=ON -DTAVIMOR_WERROR=ON)
           targets=(--target unit_tests x11_workspace_test ax_atspi_real_test tavimor-inspect) ;;
  *) echo "usage: build.sh release|test|tsan" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/build/$kind" -G Ninja "${opts[@]}" >/dev/null
cmake --build "$root/build/$kind" "${targets[@]}"
