#!/usr/bin/env bash
# The headless demo (demo/demo.sh) with the given program, checked from outside:
#   - it ends with status 0 and printed the status "Lettura in corso…";
#   - the WAV holds speech: at least a few seconds of sound that is not silence;
#   - the PNG is a picture of the panel at the size of the panel's window;
#   - no process it started is left.
# Usage: demo_test.sh TAVIMOR_BINARY
# -u only, on purpose: here a command's non-zero status is often the answer being waited for
# (grep -q on a status log, a process expected to have ended), and pipefail would fail a
# producer that grep -q cut short. Each check reports its own failure with its context.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/session/common.sh"
session_need Xvfb openbox chromium xdotool speech-dispatcher pulseaudio parec sox python3
[ -x /usr/lib/speech-dispatcher-modules/sd_espeak-ng ] || session_skip "speech-dispatcher-espeak-ng is not installed"

out=$(mktemp -d /tmp/tavimor-demo-test.XXXXXX)
trap 'rm -rf "$out"' EXIT
# Every process the demo starts inherits this variable: after the demo none may carry it.
marker=tavimor-demo-test-$$-$RANDOM
fail() {
  echo "FAIL: $*" >&2
  echo "--- demo output" >&2
  cat "$out/demo.log" >&2
  exit 1
}

begin=$SECONDS
TAVIMOR_DEMO_MARK=$marker bash "$root/demo/demo.sh" --binary "$1" --out "$out" >"$out/demo.log" 2>&1
rc=$?
cat "$out/demo.log"
echo "demo: $((SECONDS - begin)) s"
[ $rc = 0 ] || fail "the demo ended with status $rc"

left=()
for env in /proc/[0-9]*/environ; do
  if tr '\0' '\n' 2>/dev/null <"$env" | grep -qxF "TAVIMOR_DEMO_MARK=$marker"; then
    pid=${env#/proc/}
    pid=${pid%/environ}
    left+=("$pid $(tr '\0' ' ' </proc/$pid/cmdline 2>/dev/null | cut -c1-80)")
  fi
done
[ ${#left[@]} = 0 ] || fail "processes left behind: $(printf '\n  %s' "${left[@]}")"

grep -q "stato: Lettura in corso…" "$out/demo.log" || fail "the demo printed no \"Lettura in corso…\""
grep -q "tavimor-demo.wav" "$out/demo.log" && grep -q "tavimor-panel.png" "$out/demo.log" ||
  fail "the demo did not say where its files are"

size=$(sed -n 's/.*panel window: \([0-9]\+x[0-9]\+\).*/\1/p' "$out/demo.log")
[ -n "$size" ] || fail "the demo did not print the panel's size"
python3 - "$out/tavimor-demo.wav" "$out/tavimor-panel.png" "$size" <<'PY' || fail "the demo's files are wrong"
import struct, sys, wave, array

wav, png, size = sys.argv[1], sys.argv[2], sys.argv[3]
ok = True

with wave.open(wav) as w:
    rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
    frames = w.readframes(w.getnframes())
assert width == 2, "expected 16-bit samples"
samples = array.array("h", frames)
if sys.byteorder != "little":
    samples.byteswap()
# Seconds of sound: 50 ms windows whose RMS is above about -40 dBFS.
window = rate * channels // 20
loud = 0
for i in range(0, len(samples) - window, window):
    chunk = samples[i:i + window]
    rms = (sum(s * s for s in chunk) / len(chunk)) ** 0.5
    if rms > 330:
        loud += 1
total = len(samples) / (rate * channels)
voiced = loud / 20
print("wav: %.1f s recorded, %.1f s of sound" % (total, voiced))
# Two paragraphs, about 30 words: several seconds of speech; and not a recording of noise.
if not (4.0 <= voiced <= 60.0 and voiced < total):
    print("the WAV does not hold the spoken reply")
    ok = False

with open(png, "rb") as f:
    head = f.read(24)
if head[:8] != b"\x89PNG\r\n\x1a\n":
    print("the panel picture is not a PNG")
    ok = False
else:
    w, h = struct.unpack(">II", head[16:24])
    print("png: %dx%d, window %s" % (w, h, size))
    if "%dx%d" % (w, h) != size or w != 380:
        print("the panel picture is not the panel's size")
        ok = False
sys.exit(0 if ok else 1)
PY
echo "demo_test: all passed"
