#!/usr/bin/env bash
# Dictation on the real services: flite speech played into a virtual microphone of a private
# PulseAudio server, captured and recognised by pocketsphinx.
#   dictation_real.sh path/to/dictation_real_test [gtest options]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/session/common.sh"
source "$root/tests/session/mic.sh"

session_begin
[ -f /usr/share/pocketsphinx/model/en-us/en-us/mdef ] || session_skip "the pocketsphinx US English model is not installed"
start_pulseaudio
start_virtual_microphone
# The capture-loss test ends the server on purpose.
PULSE_PID=$(awk '$2 == "pulseaudio" { print $1 }' "$SESSION_DIR/pids")
export PULSE_PID

export DICTATION_WAVS="$SESSION_DIR/speech"
mkdir -p "$DICTATION_WAVS"
# Sentences that these voices say well enough for pocketsphinx to get them right wherever
# they fall on its frames.
make_speech_wav "$DICTATION_WAVS/restaurant.wav" "find a good restaurant near the station" kal16
make_speech_wav "$DICTATION_WAVS/summarize.wav" "can you summarize this article for me" kal16
make_speech_wav "$DICTATION_WAVS/weather.wav" "the weather is nice today" rms
make_speech_wav "$DICTATION_WAVS/meeting.wav" "what time is the meeting tomorrow" slt
make_speech_wav "$DICTATION_WAVS/capital.wav" "what is the capital of australia" rms
# For Whisper (on a generated model what is said does not matter, only that it is speech).
make_speech_wav "$DICTATION_WAVS/italiano.wav" "vorrei sapere che tempo fa domani a Milano" kal16

"$@"
