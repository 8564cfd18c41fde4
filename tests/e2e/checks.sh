# Checks shared by the end-to-end scenarios. Source after tests/session/{common,desktop,app}.sh.
# The caller sets:
#   name   the chat's display name ("ChatGPT")
#   said   the speech record of start_speech_dispatcher --record ("lang<TAB>voice<TAB>text")
# and defines fail MESSAGE (print its logs, exit 1).

spoken_count() { grep -c . "$said" 2>/dev/null || true; }
spoken_at_least() { [ "$(spoken_count)" -ge "$1" ]; }
# The text of what was spoken after the first N records, one a line.
spoken_after() { tail -n +"$(($1 + 1))" "$said" | cut -f3-; }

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

# The chat's window: CHAT_WINDOW if set (another browser's, a second window), else Chromium's.
chat_window() { echo "${CHAT_WINDOW:-$CHROMIUM_WINDOW}"; }

# tests/pages/chat-stream.html puts its own time stamps into the window title
# ("ChatGPT · inizio <ms>", "ChatGPT · fine <ms>"), which an ordinary browser window follows
# with its own name (" - Chromium", " — Mozilla Firefox").
title_stamp() { # WORD
  xdotool getwindowname "$(chat_window)" 2>/dev/null |
    sed -n "s/^$name · $1 \([0-9]\+\)\( - .*\| — .*\)\?$/\1/p"
}
has_title_stamp() { [ -n "$(title_stamp "$1")" ]; }
stream_seen() { has_title_stamp inizio || has_title_stamp fine; }
# A new stream has begun since the stamp BEFORE (empty: since the page opened).
stream_began_after() { local t; t=$(title_stamp inizio); [ -n "$t" ] && [ "$t" != "${1:-}" ]; }

activate_chat() {
  timeout 10 xdotool windowactivate --sync "$(chat_window)" >/dev/null 2>&1 || true
}

# type_and_send TEXT: types a message into the page and presses Return. The page ignores Return
# while it streams; press again only if the page shows no sign of a new stream.
type_and_send() {
  local before attempt
  before=$(title_stamp inizio)
  activate_chat
  xdotool type --delay 40 "$1"
  for attempt in 1 2 3; do
    xdotool key Return
    wait_for 10 stream_began_after "$before" && return 0
    activate_chat
  done
  fail "the page did not start streaming (did Return reach it?)"
}

# The reply that began streaming since MARK ends, and is then read once, whole, after it has
# been still for the stability time: the Italian and the English paragraph each with its own
# voice, nothing else. The caller also sets it_reply, en_reply and stability_ms. Sets
# stream_begin, stream_end, arriving and reading (the times of the page and of the statuses).
expect_reply_read_once() { # MARK
  stream_begin=$(title_stamp inizio)
  wait_for 60 has_title_stamp fine || fail "the page did not finish streaming"
  stream_end=$(title_stamp fine)
  step "streamed for $((stream_end - stream_begin)) ms"
  wait_for 60 spoken_at_least 2 || fail "the reply was not spoken"
  # Shown while it is read; once speech has ended the status goes back to "Pronto: ascolto …".
  expect_status_since "$1" "Lettura in corso…" 5
  # Longer than the stability wait: a reply is read once, not again when it stays on screen.
  sleep 3
  local expected
  expected=$(printf 'it\trec-it\t%s\nen\trec-en\t%s' "$it_reply" "$en_reply")
  [ "$(cat "$said")" = "$expected" ] || {
    diff <(echo "$expected") "$said" >&2
    fail "the reply was not spoken once, whole, with a voice per language (and nothing else)"
  }
  arriving=$(status_time "$1" "Risposta in arrivo…")
  reading=$(status_time "$1" "Lettura in corso…")
  [ -n "$arriving" ] || fail "no \"Risposta in arrivo…\" while the reply streamed"
  [ "$arriving" -lt "$reading" ] || fail "\"Lettura in corso…\" came before \"Risposta in arrivo…\""
  # The read that saw the last change comes after it; speaking waits the stability time from there.
  [ $((reading - stream_end)) -ge "$stability_ms" ] ||
    fail "spoken $((reading - stream_end)) ms after the last change, before the text was stable for $stability_ms ms"
  step "spoken $((reading - stream_end)) ms after the last change"
}

# The streamed reply is read once after N utterances recorded before it: the Italian and the
# English paragraph, nothing else, also 3 s later.
expect_reply_read_after() { # N
  wait_for 60 has_title_stamp fine || fail "the page did not finish streaming"
  wait_for 60 spoken_at_least $(($1 + 2)) || fail "the reply was not spoken"
  sleep 3
  local expected
  expected=$(printf '%s\n%s' "$it_reply" "$en_reply")
  [ "$(spoken_after "$1")" = "$expected" ] || {
    diff <(echo "$expected") <(spoken_after "$1") >&2
    fail "the reply was not spoken once, whole (and nothing else)"
  }
}

# The end of a log file, for failure reports.
show_log() { # TITLE FILE [LINES]
  echo "--- $1" >&2
  tail -n "${3:-60}" "$2" >&2 2>/dev/null
}
