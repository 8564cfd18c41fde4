# A headless desktop for tests: source after common.sh, inside a session_begin'd shell.
#
#   source tests/session/common.sh
#   source tests/session/desktop.sh
#   session_begin
#   start_desktop                      # Xvfb, openbox, session D-Bus, AT-SPI bus
#   start_chromium tests/pages/chat.html --title "Chat di prova"
#   echo "$CHROMIUM_PID"
#   start_firefox tests/pages/chat.html --title "Chat di prova"
#
# Nothing here reads or writes the user's own settings: the session's XDG folders are
# private (session_begin) and GSettings keeps its values in memory, because the AT-SPI bus
# launcher mirrors org.a11y.Status.IsEnabled into the toolkit-accessibility setting.
# Sourced, so it sets no shell options: each caller chooses its own (set -euo pipefail or -u).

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

# Stops the browsers first (their helpers follow them), then everything else the session started.
desktop_end() {
  local status=$?
  set +e
  stop_chromium
  stop_firefox
  (exit $status)
  session_end
}

# The address of a page given as a file, or the address itself.
page_url() {
  if [ -e "$1" ]; then echo "file://$(readlink -f "$1")"; else echo "$1"; fi
}

# wait_for_window PID TITLE SECONDS: prints the first visible window of the process (whose title
# starts with TITLE, if given).
wait_for_window() {
  local search=(--pid "$1") window="" end=$((SECONDS + $3))
  [ -n "$2" ] && search+=(--name "^$2")
  # xdotool fails now and then while other windows come and go: ask again until it answers.
  until [ -n "$window" ]; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
    window=$(xdotool search --onlyvisible "${search[@]}" 2>/dev/null | head -n1 || true)
  done
  echo "$window"
}

# start_chromium PAGE [--title TEXT] [--class NAME] [--no-a11y] [--window] [--tab PAGE]...
#                [--site] [-- EXTRA CHROMIUM ARGS]
# Opens the page in a web-app window of its own (--app) with accessibility on from the start
# (ACCESSIBILITY_ENABLED=1) and waits for the window; sets CHROMIUM_PID (the browser process),
# CHROMIUM_WINDOW (its X window id) and CHROMIUM_PROFILE. --title waits for a window of that
# title. --window opens an ordinary browser window instead (tab strip, address bar), and each
# --tab another tab in it (the first page's tab shows). --site lets the browser reach the chat's
# test site (tests/session/site.sh, started before).
start_chromium() {
  session_need chromium xdotool
  local page=$1; shift
  local title="" class="tavimor-chat" a11y=1 window=0 site=0 tabs=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --title) title=$2; shift 2 ;;
      --class) class=$2; shift 2 ;;
      --no-a11y) a11y=0; shift ;;
      --window) window=1; shift ;;
      --tab) window=1; tabs+=("$(page_url "$2")"); shift 2 ;;
      --site) site=1; shift ;;
      --) shift; break ;;
      *) echo "start_chromium: unknown option $1" >&2; return 2 ;;
    esac
  done
  local profile
  profile=$(mktemp -d "$SESSION_DIR/chromium.XXXXXX")
  local url
  url=$(page_url "$page")
  local env=(env) args=()
  [ $a11y = 1 ] && env+=(ACCESSIBILITY_ENABLED=1)
  if [ $site = 1 ]; then
    # Chromium trusts the authorities in the user's NSS database (the session's private HOME).
    trust_chat_site_ca "$HOME/.pki/nssdb" >/dev/null || session_skip "cannot trust the test site's authority"
    local rules="" host
    for host in $CHAT_SITE_HOSTS; do rules+="MAP $host 127.0.0.1, "; done
    args+=(--host-resolver-rules="${rules%, }")
  fi
  if [ $window = 1 ]; then args+=("$url" "${tabs[@]}"); else args+=(--app="$url"); fi
  "${env[@]}" chromium --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-default-apps --disable-extensions \
    --no-default-browser-check --password-store=basic --test-type --user-data-dir="$profile" \
    --class="$class" --window-position=0,0 --window-size=1200,900 "$@" "${args[@]}" \
    >"$profile.log" 2>&1 &
  CHROMIUM_PID=$!
  CHROMIUM_PROFILE=$profile
  session_track $CHROMIUM_PID chromium
  CHROMIUM_WINDOW=$(wait_for_window "$CHROMIUM_PID" "$title" 60) ||
    session_skip "Chromium showed no window (see $profile.log)"
  # Its helper processes follow it when it ends, but not when it is killed: record them too.
  local helper
  for helper in $(descendants_of "$CHROMIUM_PID"); do
    session_track "$helper" chromium-helper
  done
  export CHROMIUM_PID CHROMIUM_WINDOW CHROMIUM_PROFILE
}

# chromium_new_window PAGE TITLE: an ordinary window of the running browser (the same process),
# showing the page; prints its X window id once it shows with that title.
chromium_new_window() {
  chromium --no-sandbox --user-data-dir="$CHROMIUM_PROFILE" --new-window "$(page_url "$1")" \
    >>"$CHROMIUM_PROFILE.log" 2>&1 || return 1
  wait_for_window "$CHROMIUM_PID" "$2" 30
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

# start_firefox PAGE [--title TEXT] [--tab PAGE]... [--site]
# Opens the page (and each --tab in another tab; the first page's tab shows) in a Firefox window
# with a private profile, and waits for the window; sets FIREFOX_PID and FIREFOX_WINDOW. Firefox
# exposes its tree while the AT-SPI bus says accessibility is enabled, even if that happens after
# it started (set_a11y_enabled true). --site lets it reach the chat's test site
# (tests/session/site.sh, started before).
start_firefox() {
  session_need firefox-esr xdotool
  local page=$1; shift
  local title="" site=0 urls=()
  urls+=("$(page_url "$page")")
  while [ $# -gt 0 ]; do
    case "$1" in
      --title) title=$2; shift 2 ;;
      --tab) urls+=("$(page_url "$2")"); shift 2 ;;
      --site) site=1; shift ;;
      *) echo "start_firefox: unknown option $1" >&2; return 2 ;;
    esac
  done
  local profile
  profile=$(mktemp -d "$SESSION_DIR/firefox.XXXXXX")
  # No first-run pages, nothing fetched from the network.
  cat >"$profile/user.js" <<'PREFS'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.newtab.preload", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("app.normandy.enabled", false);
PREFS
  if [ $site = 1 ]; then
    trust_chat_site_ca "$profile" >/dev/null || session_skip "cannot trust the test site's authority"
    echo "user_pref(\"network.dns.localDomains\", \"$(echo $CHAT_SITE_HOSTS | tr ' ' ',')\");" >>"$profile/user.js"
  fi
  firefox-esr --no-remote --profile "$profile" --width 1200 --height 900 "${urls[@]}" >"$profile.log" 2>&1 &
  FIREFOX_PID=$!
  session_track $FIREFOX_PID firefox
  FIREFOX_WINDOW=$(wait_for_window "$FIREFOX_PID" "$title" 90) ||
    session_skip "Firefox showed no window (see $profile.log)"
  local helper
  for helper in $(descendants_of "$FIREFOX_PID"); do
    session_track "$helper" firefox-helper
  done
  export FIREFOX_PID FIREFOX_WINDOW
}

# Stops the Firefox started by start_firefox and its content processes.
stop_firefox() {
  [ -n "${FIREFOX_PID:-}" ] || return 0
  local helpers
  helpers=$(descendants_of "$FIREFOX_PID")
  kill "$FIREFOX_PID" 2>/dev/null || true
  local end=$((SECONDS + 10))
  while kill -0 "$FIREFOX_PID" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
  kill -9 "$FIREFOX_PID" $helpers 2>/dev/null || true
  FIREFOX_PID=""
}
