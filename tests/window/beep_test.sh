#!/usr/bin/env bash
# A beep through SDL's disk audio driver is a ~400 Hz square wave of ~40 ms (counted in its
# samples), and the call returns only after the tone; without an audio device it still takes at
# least its 40 ms, and the sound library says nothing about the missing device on standard
# error. How much longer a call takes is the machine's load, so only the least is checked.
# usage: beep_test.sh BEEP-PROBE
set -euo pipefail
probe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL (beep): $*" >&2; exit 1; }

elapsed=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" "$probe")
[ "$elapsed" -ge 40 ] || fail "beep took $elapsed ms"
[ -s "$work/out.raw" ] || fail "no samples written"

# The device was opened as signed 16-bit mono at 44100 Hz (SDL converts to it exactly).
od -An -v -td2 -w2 "$work/out.raw" | awk '
  { s = $1 + 0; ++n; if (s != 0) { if (!first) first = n; last = n } 
    if (s != 0 && prev != 0 && (s > 0) != (prev > 0)) ++flips; if (s != 0) prev = s }
  END {
    if (!first) { print "only silence"; exit 1 }
    ms = (last - first + 1) * 1000 / 44100
    hz = (flips + 1) / 2 / ((last - first + 1) / 44100)  # flips + 1 half periods
    printf "tone %.1f ms, %.1f Hz\n", ms, hz
    if (ms < 38 || ms > 42) { print "wrong duration"; exit 1 }
    if (hz < 390 || hz > 410) { print "wrong frequency"; exit 1 }
  }' || fail "not a 40 ms 400 Hz tone"

# No such driver, and the system's sound devices (none on a machine without a sound card, where
# the sound library would complain): 40 ms, and nothing on standard error either way.
for driver in no-such-driver alsa ""; do
  elapsed=$(SDL_AUDIODRIVER=$driver "$probe" 2>"$work/stderr")
  [ "$elapsed" -ge 40 ] || fail "beep on '$driver' took $elapsed ms"
  [ -s "$work/stderr" ] && fail "beep on '$driver' wrote: $(cat "$work/stderr")"
done
echo "ok (beep)"
