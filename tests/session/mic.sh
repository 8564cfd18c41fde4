# A virtual microphone on the session's private PulseAudio. Source it after common.sh.
#
#   start_pulseaudio
#   start_virtual_microphone      # default source "vmic", fed through the sink "micfeed"
#   say_into_microphone file.wav  # plays the file into the microphone and waits for its end
#   make_speech_wav file.wav "some words"   # flite speech, 16 kHz mono
#
# "vmic" is a remapped source, not a sink monitor, so programs see it as a real input.
# Sourced, so it sets no shell options: each caller chooses its own (set -euo pipefail or -u).

# Starts the sink "micfeed" (16 kHz mono), the source "vmic" on its monitor as the default
# source, and a feeder of silence that keeps the sink running: without it the sink suspends
# and the first second of what is played next is lost.
start_virtual_microphone() {
  session_need pactl pacat paplay
  pactl load-module module-null-sink sink_name=micfeed rate=16000 channels=1 \
    sink_properties=device.description=micfeed >/dev/null ||
    session_skip "cannot load the null sink micfeed"
  pactl load-module module-remap-source master=micfeed.monitor source_name=vmic \
    source_properties=device.description=vmic >/dev/null ||
    session_skip "cannot load the remapped source vmic"
  pactl set-default-source vmic
  pacat --playback -d micfeed --format=s16le --rate=16000 --channels=1 /dev/zero &
  session_track $! silence-feeder
  wait_for 10 _sink_input_playing || session_skip "the silence feeder did not start"
}

_sink_input_playing() {
  pactl list short sink-inputs | grep -q .
}

# say_into_microphone FILE: blocks until the file has been played into the microphone.
say_into_microphone() {
  paplay -d micfeed "$1"
}

# make_speech_wav FILE TEXT [VOICE]: speech made with flite (16 kHz voices: kal16, rms, slt, awb).
make_speech_wav() {
  session_need flite
  flite -voice "${3:-kal16}" -t "$2" -o "$1" || session_skip "flite could not speak"
}
