#!/usr/bin/env bash
# The program's main job, shown on a machine without a display.
#
#   bash demo/demo.sh [--binary PATH] [--out DIR]
#
# Starts a private headless session (Xvfb, openbox, D-Bus and AT-SPI buses, PulseAudio with a
# null sink, speech-dispatcher with espeak-ng), opens demo/chat-demo.html in Chromium as the
# "ChatGPT" application with its accessibility tree exposed, and runs the real program on it.
# The page sends a question and a reply streams in; the program reads it aloud. The demo prints
# every status the program shows, then saves what was spoken (WAV, recorded from the null
# sink) and a picture of the program's panel (PNG) in DIR, and stops everything it started,
# also on Ctrl+C or on an error.
#
# --binary  the program to run (default: build/release/app/tavimor)
# --out     where the WAV and the PNG go (default: build/demo)
# Exit status 0 when the reply was read aloud, 1 otherwise.
# -u only, on purpose: here a command's non-zero status is often the answer being waited for
# (grep -q on a status log, a process expected to have ended), and pipefail would fail a
# producer that grep -q cut short. Each check reports its own failure with its context.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$root/build/release/app/tavimor
out=$root/build/demo
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
[ -x "$binary" ] || { echo "demo: no program at $binary (build it with: bash scripts/build.sh release)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
wav=$out/tavimor-demo.wav
png=$out/tavimor-panel.png
rm -f "$wav" "$png"

source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
source "$root/tests/session/speech.sh"
source "$root/tests/session/app.sh"
# A demo has nothing to skip: a missing piece is an error.
session_skip() {
  echo "demo: $*" >&2
  exit 1
}
session_need Xvfb openbox chromium xdotool speech-dispatcher pulseaudio parec sox
session_begin
# Ctrl+C or a kill ends the script through its exit trap, which stops what it started.
trap 'exit 130' INT
trap 'exit 143' TERM

name=ChatGPT
started=$SECONDS
say() { printf '[%3ds] %s\n' $((SECONDS - started)) "$*"; }
fail() {
  say "the demo failed: $*"
  echo "--- the program's messages (last lines)" >&2
  tail -n 20 "$SESSION_DIR/tavimor.err" >&2 2>/dev/null
  exit 1
}

# Prints the statuses the program showed since the last call.
shown=0
show_statuses() {
  local n
  n=$(mark)
  if [ "$n" -gt "$shown" ]; then
    tail -n +$((shown + 1)) "$STATUS_LOG" | head -n $((n - shown)) | while IFS=$'\t' read -r t s; do
      say "stato: $s    ($t)"
    done
    shown=$n
  fi
}
# wait_showing SECONDS COMMAND...: wait_for that prints the statuses meanwhile.
wait_showing() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    show_statuses
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
  show_statuses
}
has_window() { [ -n "$(tavimor_window)" ]; }
reading() { statuses_since 0 | grep -qxF "Lettura in corso…"; }
reply_arriving() { statuses_since 0 | grep -qx -e "Risposta in arrivo…" -e "Lettura in corso…"; }
# The null sink is recorded raw (16-bit mono at 22050 Hz, 44100 bytes a second) and made a WAV
# file at the end; meanwhile its last seconds tell whether speech is going on. speech-dispatcher
# keeps its stream open between messages, so the stream itself does not tell.
rate=22050
raw=$SESSION_DIR/spoken.raw
level_of_last() { # SECONDS: the RMS amplitude (0…1) of the last seconds recorded
  tail -c $(($1 * rate * 2)) "$raw" | sox -t raw -r $rate -e signed -b 16 -c 1 - -n stat 2>&1 |
    awk '/^RMS +amplitude/ { print $3 }'
}
speaking() { awk -v l="$(level_of_last 1)" 'BEGIN { exit !(l > 0.01) }'; }
silent_for() { awk -v l="$(level_of_last "$1")" 'BEGIN { exit !(l != "" && l < 0.002) }'; }

say "a private headless desktop (Xvfb, openbox, D-Bus, AT-SPI)"
start_desktop
# The user has accessibility on: the program may read other applications.
set_a11y_enabled true
say "audio (PulseAudio, null sink) and speech (speech-dispatcher with espeak-ng)"
start_pulseaudio
start_speech_dispatcher
parec --device=spk.monitor --format=s16le --rate=$rate --channels=1 --raw >"$raw" 2>"$SESSION_DIR/parec.err" &
recorder=$!
session_track $recorder parec

say "the program: $binary"
STATUS_LOG=$SESSION_DIR/status.log
start_tavimor "$binary" --panel-png "$png" || fail "the program did not start"
wait_showing 60 has_window || fail "the program showed no window"
window=$(tavimor_window)

say "the chat: Chromium with accessibility on, as \"$name\", on demo/chat-demo.html"
start_chromium "$root/demo/chat-demo.html" --title "$name" --class "$name"
wait_showing 90 status_is "Pronto: ascolto $name" || fail "the program did not find the chat"
# The page sends its question by itself after a while; Return sends it at once.
say "the chat sends its question; the reply streams in"
for attempt in 1 2 3; do
  timeout 10 xdotool windowactivate --sync "$CHROMIUM_WINDOW" >/dev/null 2>&1 || true
  xdotool key Return 2>/dev/null
  wait_showing 10 reply_arriving && break
done
wait_showing 60 reading || fail "the program did not read the reply"
# Reading takes some seconds: wait for speech, then until it has been silent for 2 s.
wait_showing 15 speaking || fail "nothing was heard"
wait_showing 90 silent_for 2 || fail "speech did not end"
show_statuses

eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)"
say "panel window: ${WIDTH:-?}x${HEIGHT:-?}"
say "stopping the program"
stop_tavimor 30 || say "the program ended with status $?"
kill -INT "$recorder" 2>/dev/null
wait "$recorder" 2>/dev/null
sox -t raw -r $rate -e signed -b 16 -c 1 "$raw" "$wav" || fail "cannot write $wav"

[ -s "$png" ] || fail "no panel picture was saved"
[ -s "$wav" ] || fail "no sound was recorded"
seconds=$(sox --i -D "$wav" 2>/dev/null | awk '{ printf "%.1f", $1 }')
say "done in $((SECONDS - started)) s"
echo "Spoken audio (WAV, ${seconds:-?} s): $wav"
echo "Panel picture (PNG):       $png"
