# Speech output for tests: a private speech-dispatcher on the session's PulseAudio.
# Source after common.sh:
#
#   source tests/session/common.sh
#   source tests/session/speech.sh
#   session_begin
#   start_pulseaudio
#   start_speech_dispatcher                 # espeak-ng, audible on the null sink "spk"
#   start_speech_dispatcher --record FILE   # a recorder module instead: every message is
#                                           # appended to FILE as "language<TAB>voice<TAB>text"
#                                           # (and the program uses no festival voice)
#   need_festival_voices                    # skip without festival's it/en voices
#
# The configuration, sockets and logs live in the session directory, so nothing of the
# user's speech-dispatcher is touched. Clients find the server through the session's
# XDG_RUNTIME_DIR (the default address), exactly as the program does. SPEECHD_PID is the
# server's process; a client that finds it gone respawns the same private server.
# Sourced, so it sets no shell options: each caller chooses its own (set -euo pipefail or -u).

SPEECHD_CONF_SRC=${SPEECHD_CONF_SRC:-/etc/speech-dispatcher}

# need_festival_voices: skip unless festival's Italian and English voices are installed (the
# program uses them in its own process; no festival server is involved).
need_festival_voices() {
  local v
  for v in italian/lp_diphone italian/pc_diphone us/cmu_us_slt_arctic_hts; do
    [ -d "/usr/share/festival/voices/$v" ] || session_skip "festival voice $v is not installed"
  done
}

# start_speech_dispatcher [--record FILE]
start_speech_dispatcher() {
  local record=""
  if [ "${1:-}" = --record ]; then
    record=$2
    : > "$record"
  fi
  session_need speech-dispatcher
  [ -d "$SPEECHD_CONF_SRC" ] || session_skip "no speech-dispatcher configuration in $SPEECHD_CONF_SRC"
  local conf="$SESSION_DIR/speechd-conf"
  rm -rf "$conf"
  mkdir -p "$conf/modules" "$SESSION_DIR/speechd-log"
  cp -r "$SPEECHD_CONF_SRC/." "$conf/"
  # Our own main file: only the modules we ask for, audio to PulseAudio.
  {
    echo 'LogLevel 3'
    echo "LogDir \"$SESSION_DIR/speechd-log\""
    echo 'DefaultVolume 100'
    echo 'AudioOutputMethod "pulse"'
    echo 'SymbolsPreproc "char"'
    echo 'SymbolsPreprocFile "symbols.dic"'
    echo 'Include "clients/*.conf"'
    if [ -n "$record" ]; then
      echo 'AddModule "tavimor-record" "sd_generic" "tavimor-record.conf"'
      echo 'DefaultModule "tavimor-record"'
    else
      [ -x /usr/lib/speech-dispatcher-modules/sd_espeak-ng ] \
        || session_skip "speech-dispatcher-espeak-ng is not installed"
      echo 'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"'
      echo 'DefaultModule "espeak-ng"'
    fi
  } > "$conf/speechd.conf"
  if [ -n "$record" ]; then
    _speechd_recorder_conf "$record" > "$conf/modules/tavimor-record.conf"
    # Every line is to be written down: the program started from here on leaves festival's
    # voices (which speak in its own process) aside, and speech-dispatcher reads them all.
    export TAVIMOR_FESTIVAL_VOICES=
  fi
  local sock="$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock"
  # A client that finds no server spawns one with $SPEECHD_CMD: have it start this same
  # private server again, tracked like the first (the real tests kill it on purpose).
  cat > "$SESSION_DIR/speechd-respawn" <<RESPAWN
#!/usr/bin/env bash
rm -f "$sock"
LC_ALL=C.UTF-8 speech-dispatcher -s -t 0 -C "$conf" -L "$SESSION_DIR/speechd-log" >>"$SESSION_DIR/speechd.out" 2>&1 </dev/null &
echo "\$! speech-dispatcher" >> "$SESSION_DIR/pids"
for _ in \$(seq 150); do [ -S "$sock" ] && exit 0; sleep 0.1; done
exit 1
RESPAWN
  chmod +x "$SESSION_DIR/speechd-respawn"
  export SPEECHD_CMD="$SESSION_DIR/speechd-respawn"
  # speech-dispatcher exits at start when the locale is not installed: use one that always is.
  LC_ALL=C.UTF-8 speech-dispatcher -s -t 0 -C "$conf" -L "$SESSION_DIR/speechd-log" \
    >"$SESSION_DIR/speechd.out" 2>&1 </dev/null &
  SPEECHD_PID=$!
  export SPEECHD_PID
  session_track $SPEECHD_PID speech-dispatcher
  wait_for 15 test -S "$sock" \
    || session_skip "speech-dispatcher did not start (see $SESSION_DIR/speechd.out and speechd-log/)"
}

# A generic output module that writes what it is asked to say instead of synthesising it.
# Each message takes a short, fixed time, so that queueing and pauses still show.
_speechd_recorder_conf() {
  local file=$1
  cat <<CONF
Debug 0
GenericExecuteSynth "printf '%s\\\\t%s\\\\t%s\\\\n' \\'\$LANGUAGE\\' \\'\$VOICE\\' \\'\$DATA\\' >> $file; sleep 0.2"
GenericLanguage "it" "it" "utf-8"
GenericLanguage "en" "en" "utf-8"
GenericLanguage "fr" "fr" "utf-8"
GenericLanguage "de" "de" "utf-8"
GenericLanguage "es" "es" "utf-8"
AddVoice "it" "MALE1" "rec-it"
AddVoice "en" "MALE1" "rec-en"
AddVoice "fr" "MALE1" "rec-fr"
AddVoice "de" "MALE1" "rec-de"
AddVoice "es" "MALE1" "rec-es"
DefaultVoice "rec-en"
CONF
}
