#!/usr/bin/env bash
# Soak check: the program itself (the tavimor binary) in a private headless session, against a
# chat page in Chromium that adds a streamed reply every few seconds, for as long as asked.
# Speech goes to speech-dispatcher's recording module, so what was read can be counted. Every
# SAMPLE seconds it prints the program's resident memory, open files, threads, the replies the
# page has finished and the replies read (once, or more than once: both are counted); at the
# end a summary. Not part of the test suite: run it by hand, on an otherwise quiet machine.
#
#   bench/soak/run.sh [TAVIMOR_BINARY] [MINUTES] [SECONDS_BETWEEN_REPLIES]
#
# Defaults: build/release/app/tavimor (bash scripts/build.sh release), 10 minutes, a reply every
# 10 s; SAMPLE=30. The sanitizer build works too (slower, and its memory figures are larger).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tavimor=${1:-$root/build/release/app/tavimor}
minutes=${2:-10}
every=${3:-10}
sample=${SAMPLE:-30}
[ -x "$tavimor" ] || { echo "no program at $tavimor: build it first (bash scripts/build.sh release)" >&2; exit 1; }
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
source "$root/tests/session/speech.sh"
source "$root/tests/session/app.sh"
session_need xdotool speech-dispatcher chromium
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
session_begin
trap desktop_end EXIT

said=$SESSION_DIR/said.tsv
start_desktop
start_pulseaudio
start_speech_dispatcher --record "$said"
start_tavimor "$tavimor" || { echo "the program printed no status" >&2; exit 1; }
set_a11y_enabled true
start_chromium "file://$root/bench/soak/soak.html#every-$every" --title ChatGPT --class ChatGPT
expect_status "Pronto: ascolto ChatGPT" 60 || { echo "no baseline: $(current_status)" >&2; exit 1; }

field() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$TAVIMOR_PID/status" 2>/dev/null; }
finished() { # the replies the page has finished, from its window title
  xdotool getwindowname "$CHROMIUM_WINDOW" 2>/dev/null | grep -o 'risposte [0-9]*' | grep -o '[0-9]*' || echo 0
}
read_counts() { # "replies read once, replies read more than once"
  cut -f3- "$said" | grep -o 'Risposta [0-9]*:' | sort | uniq -c |
    awk '{ if ($1 == 1) once++; else more++ } END { printf "%d %d\n", once, more }'
}

printf '%6s %9s %6s %8s %9s %6s %9s\n' seconds rss_kB files threads finished read read_2x
start=$SECONDS
first_rss=""
while [ $((SECONDS - start)) -lt $((minutes * 60)) ]; do
  kill -0 "$TAVIMOR_PID" 2>/dev/null || { echo "the program ended: see $SESSION_DIR/tavimor.err" >&2; exit 1; }
  rss=$(field VmRSS)
  [ -n "$first_rss" ] || first_rss=$rss
  files=$(ls "/proc/$TAVIMOR_PID/fd" 2>/dev/null | wc -l)
  read -r once more < <(read_counts)
  printf '%6d %9s %6d %8s %9s %6d %9d\n' $((SECONDS - start)) "$rss" "$files" "$(field Threads)" \
    "$(finished)" "$once" "$more"
  sleep "$sample"
done
# The last reply may still be streaming or waiting for its stability: give it time.
sleep $((every > 5 ? 5 : every))
done_replies=$(finished)
read -r once more < <(read_counts)
last_rss=$(field VmRSS)
echo "summary: $minutes min, a reply every $every s: $done_replies finished, $once read once," \
  "$more read more than once, $((done_replies - once - more)) not read (the newest may be under way);" \
  "memory ${first_rss} -> ${last_rss} kB; status \"$(current_status)\""
stop_tavimor || echo "the program did not end cleanly on SIGTERM" >&2
