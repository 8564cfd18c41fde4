#!/usr/bin/env bash
# The program itself, end to end: the tavimor binary in a private desktop session, a chat page
# in a real Chromium read over AT-SPI, speech through a real speech-dispatcher whose output
# module writes down what it is asked to say, dictation from a virtual microphone fed with
# flite speech, the real X11 hot keys, and the panel's buttons pressed over AT-SPI.
#
# Usage: app_e2e.sh TAVIMOR_BINARY
#
# What must hold, observed through the program's --print-status output and the speech record:
#   - without the accessibility permission the watcher stays idle;
#   - the conversation on screen when the chat opens is not read;
#   - `tavimor --talk` with no program running fails with status 1 and says why;
#   - a second start of the program shows the running one's panel and ends with status 0;
#   - a dictated message (talk hot key, speech into the microphone, talk hot key) is delivered
#     into the page's message field and sent with Return; the streamed reply is read once,
#     after it is stable, a voice per language, without buttons or the disclaimer; the dictated
#     text is never read;
#   - `tavimor --talk` twice (as a desktop shortcut would run it) delivers a second dictation,
#     and `tavimor --stop` silences the long reply it gets;
#   - "Rileggi" reads that reply again, whole (pressed over AT-SPI, as a screen reader would),
#     and the stop hot key silences it;
#   - "Salva diagnostica" writes its report, with the transcript and the tree, to the Desktop;
#   - closing and reopening the chat makes a new baseline: nothing is read;
#   - SIGTERM ends the program with status 0 and no sanitizer report.
# -u only, on purpose: here a command's non-zero status is often the answer being waited for
# (grep -q on a status log, a process expected to have ended), and pipefail would fail a
# producer that grep -q cut short. Each check reports its own failure with its context.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
tavimor=$1
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
source "$root/tests/session/speech.sh"
source "$root/tests/session/mic.sh"
source "$root/tests/session/app.sh"
source "$root/tests/e2e/checks.sh"
session_need xdotool speech-dispatcher chromium python3 flite xdg-user-dir
[ -f /usr/share/pocketsphinx/model/en-us/en-us/mdef ] ||
  session_skip "the pocketsphinx US English model is not installed"
# Debian's own Python, which has the GObject bindings (a python3 earlier in PATH may not).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  session_skip "python3-gi with the Atspi typelib (gir1.2-atspi-2.0) is not installed"
session_begin

page=$root/tests/pages/chat-stream.html
panel=$root/tests/support/panel.py
said=$SESSION_DIR/said.tsv
name=ChatGPT
stability_ms=1000 # the program's default stability wait
talk_key=ctrl+alt+v # the default hot keys, ⌃⌥V and ⌃⌥S
stop_key=ctrl+alt+s

it_reply='Certo! Stendi la pasta con le mani, aggiungi pomodoro e mozzarella, poi cuoci la pizza nel forno già caldo a duecentocinquanta gradi per circa dieci minuti.'
en_reply='If you prefer a crispier base, bake it on a preheated stone and keep the oven door closed while it cooks.'
dictated='what is the capital of australia'
# The long reply of the page: "Passo N: …." for 16 steps.
long_reply=$(sed -n "/^const steps = \[/,/^\];/p" "$page" | grep -o "'[^']*\(\\\\'[^']*\)*'" |
  sed "s/^'//; s/'$//; s/\\\\'/'/g" | awk '{ printf "Passo %d: %s.\n", NR, $0 }')
[ "$(wc -l <<<"$long_reply")" = 16 ] || { echo "cannot read the long reply from $page" >&2; exit 1; }

started=$SECONDS
step() { echo "[$((SECONDS - started))s] $*"; }

fail() {
  echo "FAIL: $*" >&2
  show_log "statuses" "$STATUS_LOG" 80
  show_log "spoken" "$said" 80
  show_log "program stderr" "$SESSION_DIR/tavimor.err" 60
  # Where the program's main thread is, if it still runs (a hang shows here).
  if [ -n "${TAVIMOR_PID:-}" ] && kill -0 "$TAVIMOR_PID" 2>/dev/null && command -v gdb >/dev/null; then
    echo "--- the program's main thread" >&2
    timeout 60 gdb -p "$TAVIMOR_PID" -batch -ex "thread 1" -ex "bt 30" 2>/dev/null | grep "^#" >&2
  fi
  exit 1
}

press_panel_button() { # NAME
  "$py" "$panel" press "$TAVIMOR_PID" "$1" --wait 20 2>>"$SESSION_DIR/panel.err" ||
    fail "could not press \"$1\" on the panel over AT-SPI ($(tail -n1 "$SESSION_DIR/panel.err"))"
}
has_window() { [ -n "$(tavimor_window)" ]; }

step "desktop, speech and microphone"
start_desktop
start_pulseaudio
start_virtual_microphone
start_speech_dispatcher --record "$said"
make_speech_wav "$SESSION_DIR/dictated.wav" "$dictated" rms
# Dictation in US English, the recognition model Debian ships; every other setting its default.
mkdir -p "$XDG_CONFIG_HOME/tavimor"
echo '{"dictationLocale": "en-US"}' > "$XDG_CONFIG_HOME/tavimor/settings.json"

step "a command with no program running"
rc=0
"$tavimor" --talk >"$SESSION_DIR/command.out" 2>"$SESSION_DIR/command.err" || rc=$?
[ $rc = 1 ] || fail "tavimor --talk without a running program ended with status $rc, not 1"
grep -q "non è in esecuzione" "$SESSION_DIR/command.err" ||
  fail "tavimor --talk without a running program said: $(cat "$SESSION_DIR/command.err")"

# The session's AT-SPI bus starts with accessibility off: the program has no permission yet.
step "the program"
start_tavimor "$tavimor" || fail "the program printed no status"
wait_for 60 has_window || fail "the program showed no window"

step "a second start shows the running program's panel"
xdotool windowminimize --sync "$(tavimor_window)" >/dev/null 2>&1
wait_for 10 bash -c "! xdotool search --onlyvisible --pid $TAVIMOR_PID --name '^Vesmira\$' >/dev/null" ||
  fail "the panel's window could not be minimised"
rc=0
QT_QPA_PLATFORM=xcb timeout 60 "$tavimor" >"$SESSION_DIR/second.out" 2>"$SESSION_DIR/second.err" || rc=$?
[ $rc = 0 ] || fail "the second start ended with status $rc: $(tail -n3 "$SESSION_DIR/second.err")"
wait_for 15 has_window || fail "the running program's panel was not shown again"
kill -0 "$TAVIMOR_PID" 2>/dev/null || fail "the running program ended"
# A few ticks without the permission: the watcher stays idle, not even "non è aperto".
sleep 1.5
statuses_since 0 | grep -q "non è aperto\|ascolto" && fail "the watcher ran without the permission"

step "accessibility on, no chat running"
set_a11y_enabled true
expect_status "$name non è aperto" 30

step "chat with a conversation on screen"
m=$(mark)
start_chromium "$page" --title "$name" --class "$name"
expect_baseline_since "$m" 0 "first baseline"

step "dictation: talk hot key, speech into the microphone, talk hot key"
m=$(mark)
xdotool key "$talk_key"
expect_status "Ti ascolto… premi di nuovo per inviare" 15
say_into_microphone "$SESSION_DIR/dictated.wav"
# The second press takes the text recognised 0.8 s later. A recogniser slowed down by a busy
# machine (and the sanitizers) may lag behind the audio: wait until the panel's live transcript
# shows some of the words and has stopped growing (at most 30 s; the checks below judge).
# (The words of four letters or more: the short ones may be in the panel's own texts.)
words=$(tr ' ' '\n' <<<"$dictated" | awk 'length >= 4' | paste -sd'|')
"$py" "$panel" settle "$TAVIMOR_PID" "\\b($words)\\b" 1.5 --wait 30 2>>"$SESSION_DIR/panel.err" ||
  step "the live transcript did not settle: $(tail -n1 "$SESSION_DIR/panel.err")"
xdotool key "$talk_key"
expect_status_since "$m" "Invio a $name…" 30
wait_for 30 stream_began_after "" || fail "the dictated message was not sent (no stream began)"
expect_reply_read_once "$m"
expect_status_since "$m" "Inviato. Attendo la risposta…" 1
grep -qi "australia\|capital" "$said" && fail "the dictated message was read back"

step "a dictation by tavimor --talk twice; its long reply silenced by tavimor --stop"
m=$(mark)
n0=$(spoken_count)
before=$(title_stamp inizio)
"$tavimor" --talk || fail "tavimor --talk ended with status $?"
expect_status_since "$m" "Ti ascolto… premi di nuovo per inviare" 15
say_into_microphone "$SESSION_DIR/dictated.wav"
"$py" "$panel" settle "$TAVIMOR_PID" "\\b($words)\\b" 1.5 --wait 30 2>>"$SESSION_DIR/panel.err" ||
  step "the live transcript did not settle: $(tail -n1 "$SESSION_DIR/panel.err")"
"$tavimor" --talk || fail "the second tavimor --talk ended with status $?"
expect_status_since "$m" "Invio a $name…" 30
wait_for 30 stream_began_after "$before" || fail "the dictation of tavimor --talk was not sent (no stream began)"
wait_for 60 spoken_at_least $((n0 + 3)) || fail "the long reply was not read"
m=$(mark)
"$tavimor" --stop || fail "tavimor --stop ended with status $?"
expect_status_since "$m" "Lettura fermata" 10
n1=$(spoken_count)
sleep 2 # several utterances' time: nothing more may come
n2=$(spoken_count)
# The utterance under way when the command came may still be written down, nothing after it.
[ "$n2" -le $((n1 + 1)) ] && [ "$n2" -lt $((n0 + 16)) ] ||
  fail "reading went on after tavimor --stop ($n1 then $n2 utterances)"
[ "$(spoken_after "$n0")" = "$(head -n $((n2 - n0)) <<<"$long_reply")" ] ||
  fail "the long reply was not read from its start, in order"
grep -qi "australia\|capital" "$said" && fail "the dictated message was read back"
step "stopped after $((n2 - n0)) of 16 paragraphs"

step "\"Rileggi\" reads the last reply again; the stop hot key silences it"
m=$(mark)
n0=$(spoken_count)
press_panel_button "Rileggi"
expect_status_since "$m" "Lettura in corso…" 10
wait_for 30 spoken_at_least $((n0 + 16)) || fail "\"Rileggi\" did not read the reply again"
sleep 1
[ "$(spoken_after "$n0")" = "$long_reply" ] || {
  diff <(echo "$long_reply") <(spoken_after "$n0") >&2
  fail "\"Rileggi\" did not read the last reply, whole, once"
}
m=$(mark)
n0=$(spoken_count)
press_panel_button "Rileggi"
wait_for 30 spoken_at_least $((n0 + 3)) || fail "\"Rileggi\" did not read the reply a second time"
xdotool key "$stop_key"
expect_status_since "$m" "Lettura fermata" 10
n1=$(spoken_count)
sleep 2
n2=$(spoken_count)
[ "$n2" -le $((n1 + 1)) ] && [ "$n2" -lt $((n0 + 16)) ] ||
  fail "reading went on after the stop hot key ($n1 then $n2 utterances)"

step "\"Salva diagnostica\""
m=$(mark)
report="$(xdg-user-dir DESKTOP)/Vesmira-diagnostica-$name.txt"
press_panel_button "Salva diagnostica"
expect_status_since "$m" "Diagnostica in corso…" 10
expect_status_since "$m" "Diagnostica salvata sul Desktop" 30
[ -f "$report" ] || fail "no report at $report"
check_report() {
  local line1 line2 line3 heading
  line1=$(sed -n 1p "$report")
  line2=$(sed -n 2p "$report")
  line3=$(sed -n 3p "$report")
  heading=$(sed -n 4p "$report")
  [ "$line1" = "Vesmira – diagnostica di $name" ] || fail "report line 1 is \"$line1\""
  [[ $line2 =~ ^Data:\ [0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ \+0000$ ]] ||
    fail "report line 2 is \"$line2\""
  [ -z "$line3" ] || fail "report line 3 is not empty"
  [[ $heading =~ ^===\ TESTI\ CHE\ L\'APP\ LEGGEREBBE\ \([0-9]+\)\ ===$ ]] || fail "report line 4 is \"$heading\""
  local text
  for text in "$it_reply" "$en_reply" "$(tail -n1 <<<"$long_reply")"; do
    grep -qxF "• $text" "$report" || fail "the report lacks the transcript line \"$text\""
  done
  grep -qxF "=== ALBERO DI ACCESSIBILITÀ ===" "$report" || fail "the report has no tree"
  # The dictated message reached the page: the tree shows it as the second user turn (the
  # transcript leaves user turns out). Recognition may miss words (the recogniser has its own
  # tests): one of the spoken words is enough. The page's own text for an empty field
  # ("Come la cuocio?") would mean nothing was pasted.
  local turns
  turns=$(sed -n '/^=== ALBERO DI ACCESSIBILITÀ ===$/,$p' "$report" | awk '
    /AXHeading titolo="You said:"/ { want = 2; next }
    want && /AXStaticText valore=/ { if (--want == 0) { sub(/.*valore="/, ""); sub(/"$/, ""); print } }')
  sed -n 2p <<<"$turns" | grep -qiwE "$(tr " " "|" <<<"$dictated")" ||
    fail "the tree in the report shows no dictated message; its user turns: $(printf '\n  %s' "$turns")"
  step "the page got the dictated message \"$(sed -n 2p <<<"$turns")\""
  # And the text as delivered was never read aloud.
  grep -qiF -- "$(sed -n 2p <<<"$turns")" "$said" && fail "the dictated message was read back"
  return 0
}
check_report

step "closing the chat"
stop_chromium
expect_status "$name non è aperto" 30

step "reopening it on a longer conversation"
m=$(mark)
start_chromium "file://$page#resumed" --title "$name" --class "$name"
expect_baseline_since "$m" "$(spoken_count)" "baseline after reopening"

step "SIGTERM"
stop_tavimor 30
rc=$?
[ $rc = 124 ] && fail "the program did not end within 30 s of SIGTERM"
[ $rc = 0 ] || fail "the program ended with status $rc (sanitizer report in its stderr?)"
grep -q "ERROR: \(Address\|Leak\)Sanitizer\|runtime error:" "$SESSION_DIR/tavimor.err" &&
  fail "sanitizer report in the program's stderr"
step "app_e2e: all passed"
