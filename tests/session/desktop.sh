# A headless desktop for tests: source after common.sh, inside a session_begin'd shell.
#
#   source tests/session/common.sh
#   source tests/session/desktop.sh
#   session_begin
#   start_desktop                      # Xvfb, openbox, session D-Bus, AT-SPI bus
#   start_chromium tests/pages/chat.html --title "Chat di prova"
#   echo "$CHROMIUM_PID"
#
# Nothing here reads or writes the user's own settings: the session's XDG folders are
# private (session_begin) and GSettings keeps its values in memory, because the AT-SPI bus
# launcher mirrors org.a11y.Status.IsEnabled into the toolkit-accessibility setting.

# The X display of a free number; sets DISPLAY.
start_xvfb() {
  session_need Xvfb
  local fifo="$SESSION_DIR/xvfb.display"
  : > "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$fifo" >"$SESSION_DIR/xvfb.log" 2>&1 &
  session_track $! Xvfb
  wait_for 10 test -s "$fifo" || session_skip "Xvfb did not start (see $SESSION_DIR/xvfb.log)"
  export DISPLAY=":$(head -n1 "$fifo" | tr -d '[:space:]')"
  wait_for 10 xdpyinfo || session_skip "Xvfb on $DISPLAY does not answer"
}

start_openbox() {
  session_need openbox
  openbox --sm-disable >"$SESSION_DIR/openbox.log" 2>&1 &
  session_track $! openbox
  # openbox sets its property on the root window once it manages the screen.
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    session_skip "openbox did not start (see $SESSION_DIR/openbox.log)"
}

# A private session bus; sets DBUS_SESSION_BUS_ADDRESS.
start_session_bus() {
  session_need dbus-daemon dbus-send
  local addr="$SESSION_DIR/dbus.address"
  : > "$addr"
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$addr" \
    >"$SESSION_DIR/dbus.log" 2>&1 &
  session_track $! dbus-daemon
  wait_for 10 test -s "$addr" || session_skip "the session D-Bus did not start"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$addr")
  unset AT_SPI_BUS_ADDRESS
}

# Every descendant of a process, deepest first.
descendants_of() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do
    descendants_of "$child"
    echo "$child"
  done
}

# The AT-SPI bus launcher, its accessibility bus and registry. Accessibility starts off:
# org.a11y.Status.IsEnabled is false until a client sets it.
start_atspi() {
  local launcher=/usr/libexec/at-spi-bus-launcher
  [ -x "$launcher" ] || session_skip "missing $launcher (at-spi2-core)"
  GSETTINGS_BACKEND=memory "$launcher" --launch-immediately \
    >"$SESSION_DIR/atspi.log" 2>&1 &
  ATSPI_LAUNCHER_PID=$!
  session_track $ATSPI_LAUNCHER_PID at-spi-bus-launcher
  wait_for 10 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress ||
    session_skip "the AT-SPI bus did not start (see $SESSION_DIR/atspi.log)"
  # The registry, which the accessibility bus starts on first use and which does not
  # stay its child: start it now and ask the bus for its process.
  local a11y pid
  a11y=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress | tr -d ' ')
  wait_for 10 dbus-send --bus="$a11y" --print-reply --dest=org.a11y.atspi.Registry \
    /org/a11y/atspi/accessible/root org.a11y.atspi.Accessible.GetChildren ||
    session_skip "the AT-SPI registry did not start (see $SESSION_DIR/atspi.log)"
  pid=$(dbus-send --bus="$a11y" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.atspi.Registry | awk '{print $2}')
  [ -n "$pid" ] && session_track "$pid" at-spi2-registryd
  # And the bus daemon the launcher started.
  for pid in $(descendants_of $ATSPI_LAUNCHER_PID); do
    session_track "$pid" atspi-bus
  done
}

# Sets org.a11y.Status.IsEnabled on the session bus to true or false.
set_a11y_enabled() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:"$1" >/dev/null
}

start_desktop() {
  session_need xdpyinfo xprop pgrep
  start_xvfb
  start_session_bus
  start_atspi
  start_openbox
  trap desktop_end EXIT
}

# Stops the browser first (its helpers follow it), then everything else the session started.
desktop_end() {
  local status=$?
  set +e
  stop_chromium
  (exit $status)
  session_end
}

# start_chromium PAGE [--title TEXT] [--class NAME] [--no-a11y] [-- EXTRA CHROMIUM ARGS]
# Opens the local page in a window of its own with accessibility on from the start
# (ACCESSIBILITY_ENABLED=1) and waits for the window; sets CHROMIUM_PID (the browser process)
# and CHROMIUM_WINDOW (its X window id). --title waits for a window of that title.
start_chromium() {
  session_need chromium xdotool
  local page=$1; shift
  local title="" class="tavimor-chat" a11y=1
  while [ $# -gt 0 ]; do
    case "$1" in
      --title) title=$2; shift 2 ;;
      --class) class=$2; shift 2 ;;
      --no-a11y) a11y=0; shift ;;
      --) shift; break ;;
      *) echo "start_chromium: unknown option $1" >&2; return 2 ;;
    esac
  done
  local profile
  profile=$(mktemp -d "$SESSION_DIR/chromium.XXXXXX")
  local url=$page
  [ -e "$page" ] && url="file://$(readlink -f "$page")"
  local env=(env)
  [ $a11y = 1 ] && env+=(ACCESSIBILITY_ENABLED=1)
  "${env[@]}" chromium --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-default-apps --disable-extensions \
    --no-default-browser-check --password-store=basic --test-type --user-data-dir="$profile" \
    --class="$class" --window-position=0,0 --window-size=1200,900 "$@" --app="$url" \
    >"$profile.log" 2>&1 &
  CHROMIUM_PID=$!
  session_track $CHROMIUM_PID chromium
  local search=(--pid "$CHROMIUM_PID")
  [ -n "$title" ] && search+=(--name "^$title")
  # xdotool fails now and then while other windows come and go: ask again until it answers.
  CHROMIUM_WINDOW=""
  local end=$((SECONDS + 60))
  until [ -n "$CHROMIUM_WINDOW" ]; do
    [ $SECONDS -ge $end ] && session_skip "Chromium showed no window (see $profile.log)"
    sleep 0.2
    CHROMIUM_WINDOW=$(xdotool search --onlyvisible "${search[@]}" 2>/dev/null | head -n1 || true)
  done
  # Its helper processes follow it when it ends, but not when it is killed: record them too.
  local helper
  for helper in $(descendants_of "$CHROMIUM_PID"); do
    session_track "$helper" chromium-helper
  done
  export CHROMIUM_PID CHROMIUM_WINDOW
}

# Stops the browser started by start_chromium and waits for its helper processes, which
# follow the browser process when it ends cleanly.
stop_chromium() {
  [ -n "${CHROMIUM_PID:-}" ] || return 0
  local helpers
  helpers=$(descendants_of "$CHROMIUM_PID")
  kill "$CHROMIUM_PID" 2>/dev/null || true
  local end=$((SECONDS + 10))
  while kill -0 "$CHROMIUM_PID" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
  kill -9 "$CHROMIUM_PID" $helpers 2>/dev/null || true
  CHROMIUM_PID=""
}
