#!/usr/bin/env bash
# The program's own memory while it watches a long chat: the tavimor binary in a private headless
# session, a generated chat page in Chromium named ChatGPT. Prints how long the program took from
# the chat's window appearing to "Pronto: ascolto ChatGPT" (its first read of the whole tree), then
# its resident memory, split by where it lives: the heap and other anonymous memory (the mirror
# of the tree is there, with Qt's and the libraries' own data), Qt's libraries, the recogniser's
# libraries, the other libraries, the program itself. Not part of the test suite.
#
#   bench/ax/memory.sh [TAVIMOR_BINARY] [TURNS] [DICTATION_LOCALE]
#
# Defaults: build/release/app/tavimor, 1000 turns, it-IT (no recognition model installed in the
# session's private folders, so none is loaded); en-US loads Debian's pocketsphinx model.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tavimor=${1:-$root/build/release/app/tavimor}
turns=${2:-1000}
locale=${3:-it-IT}
[ -x "$tavimor" ] || { echo "no program at $tavimor: build it first (bash scripts/build.sh release)" >&2; exit 1; }
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
source "$root/tests/session/speech.sh"
source "$root/tests/session/app.sh"
session_need xdotool speech-dispatcher chromium python3
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
session_begin
trap desktop_end EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

start_desktop
start_pulseaudio
start_speech_dispatcher --record "$SESSION_DIR/said.tsv"
mkdir -p "$XDG_CONFIG_HOME/tavimor"
printf '{"dictationLocale": "%s"}\n' "$locale" > "$XDG_CONFIG_HOME/tavimor/settings.json"
start_tavimor "$tavimor" || { echo "the program printed no status" >&2; exit 1; }
set_a11y_enabled true
page="$SESSION_DIR/chat-$turns.html"
python3 "$root/tests/pages/generate_chat.py" "$turns" > "$page"
before=$(mark)
opened=$(date +%s.%N)
start_chromium "$page" --title ChatGPT --class ChatGPT
expect_status_since "$before" "Pronto: ascolto ChatGPT" 120
ready=$(date +%s.%N)
# The browser fills a long chat's tree for a while after its window shows (tens of seconds for
# 1000 turns on a loaded machine): measure once that is surely over, after some idle ticks.
settle=${SETTLE:-60}
while awk -v a="$opened" -v n="$(date +%s.%N)" -v s="$settle" 'BEGIN { exit !(n - a < s) }'; do sleep 1; done

# Resident memory by mapping, from smaps: anonymous memory (heap, stacks, arenas) and each file.
split=$(awk '
  /^[0-9a-f]+-[0-9a-f]+ / { file = (NF >= 6) ? $6 : "[anon]"; next }
  /^Rss:/ {
    kb = $2
    if (file ~ /^\[|^$/) anon += kb
    else if (file ~ /libQt6/) qt += kb
    else if (file ~ /pocketsphinx|sphinxbase|whisper|ggml/) rec += kb
    else if (file ~ /\/tavimor$/) prog += kb
    else libs += kb
    total += kb
  }
  END { printf "%d %d %d %d %d %d", total, anon, qt, rec, libs, prog }' "/proc/$TAVIMOR_PID/smaps")
read -r total anon qt rec libs prog <<<"$split"
mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
echo "chat of $turns turns, dictation $locale"
awk -v a="$opened" -v b="$ready" 'BEGIN { printf "  window shown to \"Pronto: ascolto ChatGPT\": %.1f s (the browser fills its tree first)\n", b - a }'
echo "  resident memory: $(mb "$total")"
echo "    heap and other anonymous memory (the mirror included): $(mb "$anon")"
echo "    Qt's libraries: $(mb "$qt")"
echo "    recogniser's libraries: $(mb "$rec")"
echo "    other libraries: $(mb "$libs")"
echo "    the program: $(mb "$prog")"
awk -v k="$total" 'BEGIN { printf "  target: under 80 MB watching the chat without a recognition model: %s\n", (k < 80 * 1024 ? "met" : "NOT met") }'
stop_tavimor
