# The program itself in a test session, and its status line. Source after common.sh.
#
#   start_tavimor BINARY [ARGS...]   # runs it with --print-status on the session's display;
#                                    # sets TAVIMOR_PID and STATUS_LOG (its standard output)
#   expect_status "Pronto: ascolto ChatGPT" 60 || ...
#   stop_tavimor                      # SIGTERM; waits; returns its exit status
#
# STATUS_LOG holds one line per status change. By default it is the program's --print-status
# output, "<ISO 8601 UTC time><TAB><status>". A caller whose log has the form
# "<ms since the epoch><TAB>status<TAB><text>" (mixed with other kinds) sets
# STATUS_LOG_FORMAT=kinds.
# Sourced, so it sets no shell options: each caller chooses its own (set -euo pipefail or -u).

STATUS_LOG_FORMAT=${STATUS_LOG_FORMAT:-app}

# start_tavimor BINARY [ARGS...]: the panel is a window (no tray host here). Qt exposes its
# widgets on the accessibility bus, so a test can press the panel's buttons as a screen reader
# would (tests/support/panel.py).
start_tavimor() {
  local binary=$1; shift
  STATUS_LOG=${STATUS_LOG:-$SESSION_DIR/status.log}
  : > "$STATUS_LOG"
  QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$binary" --print-status "$@" >>"$STATUS_LOG" 2>>"$SESSION_DIR/tavimor.err" &
  TAVIMOR_PID=$!
  session_track $TAVIMOR_PID tavimor
  export STATUS_LOG TAVIMOR_PID
  wait_for 60 test -s "$STATUS_LOG" || return 1
}

# The program's window ("Vesmira"), once shown.
tavimor_window() {
  xdotool search --onlyvisible --pid "$TAVIMOR_PID" --name '^Vesmira$' 2>/dev/null | head -n1
}

# stop_tavimor [SECONDS]: SIGTERM, then waits (default 30 s). Returns the exit status, or 124
# when it did not end in time (it is then killed).
stop_tavimor() {
  local limit=${1:-30}
  [ -n "${TAVIMOR_PID:-}" ] || return 0
  kill -TERM "$TAVIMOR_PID" 2>/dev/null
  if ! wait_for "$limit" _tavimor_gone; then
    kill -9 "$TAVIMOR_PID" 2>/dev/null
    wait "$TAVIMOR_PID" 2>/dev/null
    TAVIMOR_PID=""
    return 124
  fi
  local rc=0
  wait "$TAVIMOR_PID" || rc=$?
  TAVIMOR_PID=""
  return $rc
}

# Until it is waited for, an ended child is a zombie, which kill -0 still finds.
_tavimor_gone() {
  local state
  state=$(ps -o stat= -p "$TAVIMOR_PID" 2>/dev/null)
  [ -z "$state" ] || [[ $state == Z* ]]
}

# Status lines of the log after line MARK as "<time><TAB><text>", oldest first.
_status_records() {
  local from=$(($1 + 1))
  if [ "$STATUS_LOG_FORMAT" = kinds ]; then
    tail -n +"$from" "$STATUS_LOG" | awk -F'\t' '$2 == "status" { print $1 "\t" $3 }'
  else
    tail -n +"$from" "$STATUS_LOG"
  fi
}

# A mark in the log: statuses_since MARK shows only what came after it.
mark() { wc -l < "$STATUS_LOG"; }
# Status texts logged after MARK, one a line, oldest first.
statuses_since() { _status_records "$1" | cut -f2-; }
current_status() { _status_records 0 | tail -n1 | cut -f2-; }
status_is() { [ "$(current_status)" = "$1" ]; }
status_seen_since() { statuses_since "$1" | grep -qxF -- "$2"; }
# Milliseconds since the epoch at which TEXT was first logged after MARK; empty if never.
status_time() {
  local t
  t=$(_status_records "$1" | awk -F'\t' -v t="$2" '$2 == t { print $1; exit }')
  [ -n "$t" ] || return 0
  if [ "$STATUS_LOG_FORMAT" = kinds ]; then echo "$t"; else date -u -d "$t" +%s%3N; fi
}

# expect_status TEXT SECONDS: waits until TEXT is the current status; calls fail otherwise
# (fail is the caller's: it prints its logs and exits).
expect_status() {
  wait_for "$2" status_is "$1" || fail "status did not become \"$1\" within $2 s (it is \"$(current_status)\")"
}

# expect_status_since MARK TEXT SECONDS: waits until TEXT was shown at some point after MARK.
expect_status_since() {
  wait_for "$3" status_seen_since "$1" "$2" ||
    fail "status \"$2\" not shown within $3 s (it is \"$(current_status)\")"
}
