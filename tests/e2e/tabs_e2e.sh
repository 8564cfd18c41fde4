#!/usr/bin/env bash
# A chat in a browser tab, found by its site: the tavimor binary with an ordinary browser window
# whose first tab shows the chat (https://chatgpt.com:PORT/…, served on the loopback interface,
# tests/session/site.sh) and whose second tab shows a news ticker. The same checks for Chromium
# and for Firefox.
#
# Usage: tabs_e2e.sh TAVIMOR_BINARY [chromium|firefox]...   (both by default)
#
# What must hold, observed through the program's --print-status output and the speech record:
#   - while the chat's tab shows, the chat is found and its reply is read once;
#   - the other tab shown instead: "ChatGPT non è aperto", and nothing of it is ever read;
#   - the chat's tab shown again: "Pronto: ascolto ChatGPT", and nothing read before is read again.
# -u only, on purpose: here a command's non-zero status is often the answer being waited for
# (grep -q on a status log, a process expected to have ended), and pipefail would fail a
# producer that grep -q cut short. Each check reports its own failure with its context.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
tavimor=$1
shift
browsers=("$@")
[ ${#browsers[@]} -gt 0 ] || browsers=(chromium firefox)
source "$root/tests/session/common.sh"
source "$root/tests/session/desktop.sh"
source "$root/tests/session/site.sh"
source "$root/tests/session/speech.sh"
source "$root/tests/session/app.sh"
source "$root/tests/e2e/checks.sh"
session_need xdotool speech-dispatcher
for b in "${browsers[@]}"; do
  case "$b" in
    chromium) session_need chromium ;;
    firefox) session_need firefox-esr ;;
    *) echo "unknown browser $b" >&2; exit 2 ;;
  esac
done
session_begin

said=$SESSION_DIR/said.tsv
name=ChatGPT
stability_ms=1000
it_reply='Certo! Stendi la pasta con le mani, aggiungi pomodoro e mozzarella, poi cuoci la pizza nel forno già caldo a duecentocinquanta gradi per circa dieci minuti.'
en_reply='If you prefer a crispier base, bake it on a preheated stone and keep the oven door closed while it cooks.'

started=$SECONDS
step() { echo "[$((SECONDS - started))s] $*"; }

fail() {
  echo "FAIL${browser:+ ($browser)}: $*" >&2
  show_log "statuses" "$STATUS_LOG" 60
  show_log "spoken" "$said" 40
  show_log "program stderr" "$SESSION_DIR/tavimor.err" 40
  exit 1
}

# show_tab next|previous: the tab after or before the one showing, as the user picks it (Ctrl+Page
# Down or Up in both browsers; Firefox on Linux takes Alt, not Ctrl, with the tab's number).
show_tab() {
  activate_chat
  if [ "$1" = next ]; then xdotool key ctrl+Next; else xdotool key ctrl+Prior; fi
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

step "desktop, speech and the chat's site"
start_desktop
start_pulseaudio
start_speech_dispatcher --record "$said"
start_chat_site
# Firefox exposes its tree while the bus says accessibility is on.
set_a11y_enabled true

for browser in "${browsers[@]}"; do
  # A program of its own for each browser: the page gives the same reply in both, which one
  # program reads only once.
  step "$browser: the program"
  start_tavimor "$tavimor" || fail "the program printed no status"
  expect_status "$name non è aperto" 30
  step "$browser: the chat in the first tab, a news ticker in the second"
  chat_url=$(chat_site_url chat-stream.html)
  m=$(mark)
  n0=$(spoken_count)
  if [ "$browser" = chromium ]; then
    start_chromium "$chat_url" --window --tab "$root/tests/pages/ticker.html" --site --title "$name" \
      --class Chromium
    CHAT_WINDOW=$CHROMIUM_WINDOW
  else
    start_firefox "$chat_url" --tab "$root/tests/pages/ticker.html" --site --title "$name"
    CHAT_WINDOW=$FIREFOX_WINDOW
  fi
  expect_baseline_since "$m" "$n0" "$browser: the chat's tab"
  type_and_send "Come la cuocio?"
  expect_reply_read_after "$n0"

  step "$browser: the other tab shows"
  m=$(mark)
  n1=$(spoken_count)
  show_tab next
  expect_status "$name non è aperto" 20
  # The ticker grows all the while; a few ticks past the stability wait.
  sleep 3
  expect_nothing_read_since "$m" "$n1" "$browser: the other tab"
  status_is "$name non è aperto" || fail "the status left \"$name non è aperto\" while another tab showed"

  step "$browser: the chat's tab shows again"
  m=$(mark)
  show_tab previous
  expect_status "Pronto: ascolto $name" 20
  sleep 3
  expect_nothing_read_since "$m" "$n1" "$browser: the chat's tab again"
  grep -q "Notizia" "$said" && fail "the other tab was read"

  if [ "$browser" = chromium ]; then stop_chromium; else stop_firefox; fi
  expect_status "$name non è aperto" 30
  step "$browser: SIGTERM"
  end_program
done
step "tabs_e2e: all passed"
