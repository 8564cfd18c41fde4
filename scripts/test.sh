#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: unit tests on substitutes, and the real-desktop tests, each of which
# starts (and stops) the headless services it needs. Then the thread rules: a build with
# ThreadSanitizer runs the unit tests and the real test of the X11 workspace, whose connection
# is used from one thread only (TAVIMOR_TSAN=0 skips it; so do arguments, which select tests of
# the first build). The AT-SPI reading tests still report races between Qt's own threads and in
# the tests' queue helper under ThreadSanitizer, so they are not part of this step yet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" test
# CI must exercise the real services: a missing one fails instead of skipping.
if [ "${CI:-}" = true ]; then export TAVIMOR_REQUIRE_REAL=1; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
status=0
(cd "$root/build/test" && ctest --output-on-failure --timeout 600 -j2 "$@") || status=$?
if [ $# -eq 0 ] && [ "${TAVIMOR_TSAN:-1}" != 0 ]; then
  bash "$root/scripts/build.sh" tsan
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}
  (cd "$root/build/tsan" && ctest --output-on-failure --timeout 600 -j2 -L unit &&
    ctest --output-on-failure --timeout 600 -R '^x11_workspace$') || status=1
fi
exit $status
