#!/usr/bin/env bash
# The chat is a window, not a process: the tavimor binary with a browser that shows the chat and
# another page from one process, and with a browser's web-app window named by its desktop entry.
#
# Usage: windows_e2e.sh TAVIMOR_BINARY
#
# What must hold, observed through the program's --print-status output and the speech record:
#   - one Chromium process (started with --class=ChatGPT, so every window it opens has that
#     class) shows the chat in a web-app window and a news ticker in an ordinary window: the
#     ticker is never read, the chat's reply is;
#   - a dictated message goes into the chat's window although the other window was in front,
#     through its content-editable message field without a role (focused, pasted into, sent),
#     and that other window is in front again afterwards;
#   - a draft typed into that field is never read;
#   - a web-app window whose class is crx_<id>, named "ChatGPT" only by its desktop entry, is
#     found as ChatGPT and read.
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
session_need xdotool speech-dispatcher chromium python3 flite
[ -f /usr/share/pocketsphinx/model/en-us/en-us/mdef ] ||
  session_skip "the pocketsphinx US English model is not installed"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  session_skip "python3-gi with the Atspi typelib (gir1.2-atspi-2.0) is not installed"
session_begin

page=$root/tests/pages/chat-stream.html
ticker=$root/tests/pages/ticker.html
panel=$root/tests/support/panel.py
said=$SESSION_DIR/said.tsv
name=ChatGPT
stability_ms=1000
talk_key=ctrl+alt+v
it_reply='Certo! Stendi la pasta con le mani, aggiungi pomodoro e mozzarella, poi cuoci la pizza nel forno già caldo a duecentocinquanta gradi per circa dieci minuti.'
en_reply='If you prefer a crispier base, bake it on a preheated stone and keep the oven door closed while it cooks.'
dictated='what is the capital of australia'

started=$SECONDS
step() { echo "[$((SECONDS - started))s] $*"; }

fail() {
  echo "FAIL: $*" >&2
  show_log "statuses" "$STATUS_LOG" 60
  show_log "spoken" "$said" 40
  show_log "program stderr" "$SESSION_DIR/tavimor.err" 40
  exit 1
}

# SIGTERM: the program ends with status 0 and no sanitizer report.
end_program() {
  stop_tavimor 30
  local rc=$?
  [ $rc = 0 ] || fail "the program ended with status $rc"
  grep -q "ERROR: \(Address\|Leak\)Sanitizer\|runtime error:" "$SESSION_DIR/tavimor.err" &&
    fail "sanitizer report in the program's stderr"
  return 0
}

nothing_of_the_ticker() {
  grep -q "Notizia" "$said" && fail "the other window's news ticker was read: $(grep -m1 Notizia "$said")"
  return 0
}

step "desktop, speech, microphone and the program"
start_desktop
start_pulseaudio
start_virtual_microphone
start_speech_dispatcher --record "$said"
make_speech_wav "$SESSION_DIR/dictated.wav" "$dictated" rms
mkdir -p "$XDG_CONFIG_HOME/tavimor"
echo '{"dictationLocale": "en-US"}' > "$XDG_CONFIG_HOME/tavimor/settings.json"
start_tavimor "$tavimor" || fail "the program printed no status"
set_a11y_enabled true
expect_status "$name non è aperto" 30

step "one browser process: the chat's web-app window and a news ticker in an ordinary window"
m=$(mark)
start_chromium "file://$page#editable" --title "$name" --class "$name"
chat=$CHROMIUM_WINDOW
news=$(chromium_new_window "$ticker" "Notizie") || fail "the browser opened no second window"
# The ticker keeps growing all the while: nothing of it may be taken for a reply.
expect_baseline_since "$m" 0 "first baseline"

step "dictation with the ticker's window in front"
timeout 10 xdotool windowactivate --sync "$news" >/dev/null 2>&1
m=$(mark)
xdotool key "$talk_key"
expect_status "Ti ascolto… premi di nuovo per inviare" 15
say_into_microphone "$SESSION_DIR/dictated.wav"
words=$(tr ' ' '\n' <<<"$dictated" | awk 'length >= 4' | paste -sd'|')
"$py" "$panel" settle "$TAVIMOR_PID" "\\b($words)\\b" 1.5 --wait 30 2>>"$SESSION_DIR/panel.err" ||
  step "the live transcript did not settle: $(tail -n1 "$SESSION_DIR/panel.err")"
xdotool key "$talk_key"
expect_status_since "$m" "Invio a $name…" 30
wait_for 30 stream_began_after "" || fail "the dictated message did not reach the chat's window (no stream began)"
expect_status_since "$m" "Inviato. Attendo la risposta…" 10
# The page sends its own text for an empty field: the dictated words in its tree show that the
# paste went into the field, which the page had not focused.
"$py" "$panel" settle "$CHROMIUM_PID" "\\b($words)\\b" 0 --wait 10 2>>"$SESSION_DIR/panel.err" ||
  fail "the chat shows no dictated words: the content-editable field was not focused"
[ "$(xdotool getactivewindow)" = "$news" ] || fail "the window that was in front did not come back"
expect_reply_read_after 0
nothing_of_the_ticker

step "a draft in the content-editable field is not read"
n0=$(spoken_count)
activate_chat
xdotool type --delay 30 "Una bozza da non leggere"
sleep 4
[ "$(spoken_count)" = "$n0" ] || fail "the draft in the message field was read: $(spoken_after "$n0")"
nothing_of_the_ticker
stop_chromium
expect_status "$name non è aperto" 30
end_program

# A program of its own: the page gives the same reply again, which one program reads only once.
step "a web-app window of class crx_<id>, named by its desktop entry"
start_tavimor "$tavimor" || fail "the program printed no status"
expect_status "$name non è aperto" 30
mkdir -p "$XDG_DATA_HOME/applications"
cat > "$XDG_DATA_HOME/applications/chromium-tavimortest-Default.desktop" <<EOF
[Desktop Entry]
Version=1.0
Type=Application
Name=ChatGPT
Exec=chromium --app-id=tavimortest
StartupWMClass=crx_tavimortest
EOF
m=$(mark)
n0=$(spoken_count)
start_chromium "$page" --title "$name" --class crx_tavimortest
expect_baseline_since "$m" "$n0" "web-app window"
type_and_send "Come la cuocio?"
expect_reply_read_after "$n0"

step "SIGTERM"
end_program
step "windows_e2e: all passed"
