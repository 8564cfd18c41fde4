# Shared helpers for tests that need real desktop services. Source it from bash.
#
#   source tests/session/common.sh
#   session_begin                 # private dirs; stops everything it started on exit
#   session_need Xvfb pactl ...   # skip (exit 77) when a command is missing
#   ... start services with the start_* functions of the other scripts here ...
#
# Every process a session starts is recorded with session_track and stopped by
# session_end, and nothing else is touched. With TAVIMOR_REQUIRE_REAL=1 (CI) a missing
# service fails the test instead of skipping it.
# Sourced, so it sets no shell options: each caller chooses its own (set -euo pipefail or -u).

TAVIMOR_SKIP=77

session_skip() {
  echo "SKIP: $*" >&2
  if [ "${TAVIMOR_REQUIRE_REAL:-0}" = 1 ]; then
    echo "FAIL: this run requires the real services" >&2
    exit 1
  fi
  exit $TAVIMOR_SKIP
}

session_need() {
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null 2>&1 || session_skip "missing command: $c"
  done
}

session_begin() {
  SESSION_DIR=$(mktemp -d /tmp/tavimor-session.XXXXXX)
  chmod 700 "$SESSION_DIR"
  export SESSION_DIR
  export XDG_RUNTIME_DIR="$SESSION_DIR/run"
  export XDG_CONFIG_HOME="$SESSION_DIR/config"
  export XDG_DATA_HOME="$SESSION_DIR/data"
  export XDG_CACHE_HOME="$SESSION_DIR/cache"
  export HOME="$SESSION_DIR/home"
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  : > "$SESSION_DIR/pids"
  trap session_end EXIT
}

# session_track PID [name]
session_track() {
  echo "$1 ${2:-process}" >> "$SESSION_DIR/pids"
}

session_end() {
  local status=$?
  [ -n "${SESSION_DIR:-}" ] && [ -f "$SESSION_DIR/pids" ] || return $status
  # Newest first: clients before the servers they use.
  tac "$SESSION_DIR/pids" | while read -r pid name; do
    kill "$pid" 2>/dev/null || true
  done
  sleep 0.3
  tac "$SESSION_DIR/pids" | while read -r pid name; do
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ "${TAVIMOR_KEEP_SESSION:-0}" != 1 ]; then
    rm -rf "$SESSION_DIR"
  fi
  return $status
}

# wait_for SECONDS COMMAND... : retries the command every 0.1 s until it succeeds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

# A private PulseAudio server with a null sink "spk" as the default output.
start_pulseaudio() {
  session_need pulseaudio pactl
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --disallow-exit \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=spk" \
    --log-target=file:"$SESSION_DIR/pulseaudio.log" &
  session_track $! pulseaudio
  wait_for 10 pactl info || session_skip "PulseAudio did not start (see $SESSION_DIR/pulseaudio.log)"
  pactl set-default-sink spk
}
