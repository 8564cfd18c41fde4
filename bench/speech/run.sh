#!/usr/bin/env bash
# run.sh BENCH_BINARY [args]: runs the speech benchmark in a private audio session.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/tests/session/common.sh"
source "$root/tests/session/speech.sh"
session_begin
start_pulseaudio
start_speech_dispatcher
"$@"
