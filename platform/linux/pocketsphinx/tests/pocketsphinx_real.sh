#!/usr/bin/env bash
# The pocketsphinx recogniser alone on flite speech files (no sound server): the same samples
# every run, so its results can be compared exactly.
#   pocketsphinx_real.sh path/to/pocketsphinx_real_test [gtest options]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
source "$root/tests/session/common.sh"
source "$root/tests/session/mic.sh"

session_begin
[ -f /usr/share/pocketsphinx/model/en-us/en-us/mdef ] || session_skip "the pocketsphinx US English model is not installed"

export DICTATION_WAVS="$SESSION_DIR/speech"
mkdir -p "$DICTATION_WAVS"
make_speech_wav "$DICTATION_WAVS/restaurant.wav" "find a good restaurant near the station" kal16
# Sentences that come out differently when the recogniser is biased by what came before.
make_speech_wav "$DICTATION_WAVS/message.wav" "send the message to my friend" rms
make_speech_wav "$DICTATION_WAVS/window.wav" "please open the window and turn on the light" kal16
make_speech_wav "$DICTATION_WAVS/weather16.wav" "the weather is nice today" kal16

"$@"
