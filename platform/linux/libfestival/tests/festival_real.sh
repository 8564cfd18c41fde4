#!/usr/bin/env bash
# festival_real.sh TEST_BINARY
# Festival's voices in the program's own process, on a private PulseAudio with a null sink,
# next to a private speech-dispatcher whose module writes down what it is asked to say (so a
# line that reaches speech-dispatcher is silent and recorded, one festival speaks is heard).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
source "$root/tests/session/common.sh"
source "$root/tests/session/speech.sh"
bin=$1
session_begin
need_festival_voices
start_pulseaudio
start_speech_dispatcher --record "$SESSION_DIR/said.tsv"
export TAVIMOR_SPEECH_RECORD="$SESSION_DIR/said.tsv"
"$bin" "${@:2}"
