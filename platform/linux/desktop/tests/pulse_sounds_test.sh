#!/usr/bin/env bash
# pulse_sounds_test.sh BINARY: plays the cue sounds on a private PulseAudio server.
set -euo pipefail
source "$(dirname "$0")/../../../../tests/session/common.sh"
session_begin
start_pulseaudio
"$1"
