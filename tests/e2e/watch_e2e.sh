#!/usr/bin/env bash
# Reading replies aloud, end to end: the program core (e2e_watch_harness: the Controller on the
# real Linux services) watches a chat page in a real Chromium over AT-SPI and speaks through a
# real speech-dispatcher whose output module writes down what it is asked to say.
#
# Usage: watch_e2e.sh HARNESS
#
# What must hold, observed through the status log and the speech record:
#   - no permission, no reading; once accessibility is on and no chat runs: "ChatGPT non è aperto";
#   - the conversation already on screen is not read: "Pronto: ascolto ChatGPT";
#   - a reply streamed in by the page is read once, after it has been still for the stability
#     time, each paragraph with the voice of its language, without buttons or the disclaimer;
#   - closing the browser: "ChatGPT non è aperto"; opening it again on a longer conversation
#     takes a new baseline and reads nothing.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
harness=$1
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
source "$root/tests/session/speech.sh"
session_need xdotool speech-dispatcher chromium
session_begin

page=$root/tests/pages/chat-stream.html
log=$SESSION_DIR/status.log
said=$SESSION_DIR/said.tsv
name=ChatGPT
stability_ms=1000 # the program's default stability wait

it_reply='Certo! Stendi la pasta con le mani, aggiungi pomodoro e mozzarella, poi cuoci la pizza nel forno già caldo a duecentocinquanta gradi per circa dieci minuti.'
en_reply='If you prefer a crispier base, bake it on a preheated stone and keep the oven door closed while it cooks.'

started=$SECONDS
step() { echo "[$((SECONDS - started))s] $*"; }

fail() {
  echo "FAIL: $*" >&2
  echo "--- status log (ms, kind, value)" >&2
  cat "$log" >&2 2>/dev/null
  echo "--- spoken" >&2
  cat "$said" >&2 2>/dev/null
  echo "--- harness stderr" >&2
  tail -n 40 "$SESSION_DIR/harness.err" >&2 2>/dev/null
  exit 1
}

# Statuses logged after line MARK of the log, one a line, oldest first.
statuses_since() { tail -n +"$(($1 + 1))" "$log" | awk -F'\t' '$2 == "status" { print $3 }'; }
mark() { wc -l < "$log"; }
current_status() { awk -F'\t' '$2 == "status" { s = $3 } END { print s }' "$log"; }
status_is() { [ "$(current_status)" = "$1" ]; }
trusted_is() { [ "$(awk -F'\t' '$2 == "trusted" { s = $3 } END { print s }' "$log")" = "$1" ]; }
# Milliseconds at which TEXT was first logged after MARK; empty if never.
status_time() { tail -n +"$(($1 + 1))" "$log" | awk -F'\t' -v t="$2" '$2 == "status" && $3 == t { print $1; exit }'; }
spoken_count() { grep -c . "$said" 2>/dev/null || true; }
spoken_at_least() { [ "$(spoken_count)" -ge "$1" ]; }

expect_status() { # TEXT SECONDS
  wait_for "$2" status_is "$1" || fail "status did not become \"$1\" within $2 s (it is \"$(current_status)\")"
}

# Nothing read since MARK: no reading status, an unchanged record. Called after a settling time
# of several ticks past the stability wait, which no poll can replace.
expect_nothing_read_since() { # MARK SPOKEN_COUNT WHAT
  local s
  s=$(statuses_since "$1")
  if grep -qx -e "Risposta in arrivo…" -e "Lettura in corso…" <<<"$s"; then
    fail "$3: the watcher took already present text for a reply"
  fi
  [ "$(spoken_count)" = "$2" ] || fail "$3: something was spoken"
}

# A baseline is taken (or, wrongly, the text on screen is being read) since MARK.
baseline_or_reading() { # MARK
  status_is "Pronto: ascolto $name" || statuses_since "$1" | grep -qx -e "Risposta in arrivo…" -e "Lettura in corso…"
}

# The chat shows a conversation the program has not read: it takes a baseline and reads nothing.
expect_baseline_since() { # MARK SPOKEN_COUNT WHAT
  wait_for 90 baseline_or_reading "$1" || fail "$3: no baseline within 90 s (status \"$(current_status)\")"
  # Longer than the stability wait and a few reads: the conversation must stay unread.
  sleep 3
  expect_nothing_read_since "$@"
  status_is "Pronto: ascolto $name" || fail "$3: the status left \"Pronto: ascolto $name\""
}

# The window's title carries the page's own time stamps ("ChatGPT · fine <ms>").
title_stamp() { # WORD
  xdotool getwindowname "$CHROMIUM_WINDOW" 2>/dev/null | sed -n "s/^$name · $1 \([0-9]\+\)$/\1/p"
}
has_title_stamp() { [ -n "$(title_stamp "$1")" ]; }
stream_seen() { has_title_stamp inizio || has_title_stamp fine; }

step "desktop and speech"
start_desktop
start_pulseaudio
start_speech_dispatcher --record "$said"

# The session's AT-SPI bus starts with accessibility off: the program has no permission yet.
step "program core"
: > "$log"
"$harness" "$log" 2>"$SESSION_DIR/harness.err" &
harness_pid=$!
session_track $harness_pid e2e_watch_harness
wait_for 60 trusted_is 0 || fail "the harness did not start"
# A few ticks without the permission: the watcher stays idle, not even "non è aperto". (The
# status is "Pronto", or the hot-key warning where global hot keys are unavailable.)
sleep 1.5
statuses_since 0 | grep -q "non è aperto\|ascolto" && fail "the watcher ran without the permission"

step "accessibility on, no chat running"
set_a11y_enabled true
wait_for 30 trusted_is 1 || fail "the permission did not follow the bus"
expect_status "$name non è aperto" 30

step "chat with a conversation on screen"
m=$(mark)
start_chromium "$page" --title "$name" --class "$name"
expect_baseline_since "$m" 0 "first baseline"

step "the user sends a message; the reply streams in"
m=$(mark)
timeout 10 xdotool windowactivate --sync "$CHROMIUM_WINDOW" >/dev/null 2>&1 || true
xdotool type --delay 40 "Come la cuocio?"
# The page sends on Return (with a text of its own if the typing went astray) and ignores
# Return while it streams; press again only if the page shows no sign of a stream.
for attempt in 1 2 3; do
  xdotool key Return
  wait_for 10 stream_seen && break
  timeout 10 xdotool windowactivate --sync "$CHROMIUM_WINDOW" >/dev/null 2>&1 || true
done
wait_for 10 has_title_stamp inizio || fail "the page did not start streaming (did Return reach it?)"
stream_begin=$(title_stamp inizio)
wait_for 60 has_title_stamp fine || fail "the page did not finish streaming"
stream_end=$(title_stamp fine)
step "streamed for $((stream_end - stream_begin)) ms"
wait_for 60 spoken_at_least 2 || fail "the reply was not spoken"
expect_status "Lettura in corso…" 5
# Longer than the stability wait: a reply is read once, not again when it stays on screen.
sleep 3

expected=$(printf 'it\trec-it\t%s\nen\trec-en\t%s' "$it_reply" "$en_reply")
[ "$(cat "$said")" = "$expected" ] || {
  diff <(echo "$expected") "$said" >&2
  fail "the reply was not spoken once, whole, with a voice per language"
}
arriving=$(status_time "$m" "Risposta in arrivo…")
reading=$(status_time "$m" "Lettura in corso…")
[ -n "$arriving" ] || fail "no \"Risposta in arrivo…\" while the reply streamed"
[ "$arriving" -ge "$stream_begin" ] || fail "\"Risposta in arrivo…\" before the reply began"
[ "$arriving" -lt "$reading" ] || fail "\"Lettura in corso…\" came before \"Risposta in arrivo…\""
# The read that saw the last change comes after it; speaking waits the stability time from there.
[ $((reading - stream_end)) -ge "$stability_ms" ] ||
  fail "spoken $((reading - stream_end)) ms after the last change, before the text was stable for $stability_ms ms"
step "spoken $((reading - stream_end)) ms after the last change"

step "closing the chat"
stop_chromium
expect_status "$name non è aperto" 30

step "reopening it on a longer conversation"
m=$(mark)
start_chromium "file://$page#resumed" --title "$name" --class "$name"
expect_baseline_since "$m" 2 "baseline after reopening"

step "stopping the program core"
kill -TERM "$harness_pid"
# Until it is waited for, an ended child is a zombie, which kill -0 still finds.
harness_gone() {
  local state
  state=$(ps -o stat= -p "$harness_pid" 2>/dev/null)
  [ -z "$state" ] || [[ $state == Z* ]]
}
wait_for 30 harness_gone || fail "the program core did not stop within 30 s of SIGTERM"
wait "$harness_pid"
rc=$?
[ $rc = 0 ] || fail "the harness ended with status $rc (sanitizer report in harness stderr)"
grep -q "ERROR: \(Address\|Leak\)Sanitizer\|runtime error:" "$SESSION_DIR/harness.err" &&
  fail "sanitizer report in harness stderr"
step "e2e_watch: all passed"
