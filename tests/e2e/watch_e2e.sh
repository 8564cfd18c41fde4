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
# -u only, on purpose: here a command's non-zero status is often the answer being waited for
# (grep -q on a status log, a process expected to have ended), and pipefail would fail a
# producer that grep -q cut short. Each check reports its own failure with its context.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
harness=$1
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
source "$root/tests/session/speech.sh"
# The harness logs "ms<TAB>status|trusted<TAB>value".
STATUS_LOG_FORMAT=kinds
source "$root/tests/session/app.sh"
source "$root/tests/e2e/checks.sh"
session_need xdotool speech-dispatcher chromium
session_begin

page=$root/tests/pages/chat-stream.html
log=$SESSION_DIR/status.log
STATUS_LOG=$log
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

trusted_is() { [ "$(awk -F'\t' '$2 == "trusted" { s = $3 } END { print s }' "$log")" = "$1" ]; }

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
type_and_send "Come la cuocio?"
expect_reply_read_once "$m"
[ "$arriving" -ge "$stream_begin" ] || fail "\"Risposta in arrivo…\" before the reply began"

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
