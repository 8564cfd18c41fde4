#!/usr/bin/env bash
# speech_real.sh audio|record|none TEST_BINARY
# Starts what the suite needs in a private session and runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
source "$root/tests/session/common.sh"
source "$root/tests/session/speech.sh"
mode=$1
bin=$2
session_begin
case "$mode" in
  audio)
    start_pulseaudio
    start_speech_dispatcher
    filter='SpeechdAudio.*'
    ;;
  record)
    start_pulseaudio
    start_speech_dispatcher --record "$SESSION_DIR/said.tsv"
    export TAVIMOR_SPEECH_RECORD="$SESSION_DIR/said.tsv"
    filter='SpeechdRecord.*'
    ;;
  none)
    filter='SpeechdUnreachable.*'
    ;;
  *)
    echo "usage: speech_real.sh audio|record|none TEST_BINARY" >&2
    exit 2
    ;;
esac
"$bin" --gtest_filter="$filter"
