#!/usr/bin/env bash
# A beep through SDL's disk audio driver is a ~400 Hz square wave of 40 ms, and the call
# returns only after the tone; without an audio device it still takes its 40 ms, and the sound
# library says nothing about the missing device on standard error. PELGO_BEEPS=nowait sounds
# every tone (a burst as one longer tone, heard to its end before the process ends), off sounds
# none, and a value it does not know is warned about and waits.
# usage: beep_test.sh BEEP-PROBE
set -euo pipefail
probe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL (beep): $*" >&2; exit 1; }

# The tones in what the disk driver wrote (signed 16-bit mono at 44100 Hz: SDL converts to it
# exactly), one line each: its length in ms and its frequency in Hz.
tones() {
  [ -e "$1" ] || return 0
  od -An -v -td2 -w2 "$1" | awk '
    function done() { if (len) printf "%.2f %.1f\n", len * 1000 / 44100, (flips + 1) / 2 / (len / 44100) }
    { s = $1 + 0
      if (s == 0) { done(); len = 0; flips = 0; next }
      if (len && (s > 0) != (prev > 0)) ++flips
      ++len; prev = s }
    END { done() }'  # flips + 1 half periods in a tone: 2 * Hz * seconds
}

# Runs the probe for COUNT beeps with the disk driver and the extra settings; the tones written
# go to $work/tones, the probe's figures to $work/elapsed.
disk_beeps() {
  local count=$1
  shift
  rm -f "$work/out.raw"
  env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" "$@" "$probe" "$count" \
    >"$work/elapsed" 2>"$work/stderr"
  tones "$work/out.raw" >"$work/tones"
  [ "$(wc -l <"$work/elapsed")" = "$count" ] || fail "$count beeps, $(wc -l <"$work/elapsed") returns"
}

# Every tone 40 ms at 400 Hz, or, with "longer", at least 40 ms.
check_tones() {
  awk -v longer="${1:-}" '
    { if ($1 < 39.9 || (!longer && $1 > 40.1)) { print "a tone of " $1 " ms"; exit 1 }
      if ($2 < 390 || $2 > 410) { print "a tone of " $2 " Hz"; exit 1 } }' "$work/tones"
}

for setting in "" PELGO_BEEPS=wait; do
  disk_beeps 3 $setting
  [ "$(wc -l <"$work/tones")" = 3 ] || fail "wait: tones $(cat "$work/tones")"
  check_tones || fail "wait: not 40 ms 400 Hz tones: $(cat "$work/tones")"
  # Each returned after its 40 ms (the figure is in microseconds).
  awk '$1 < 40000 { exit 1 }' "$work/elapsed" || fail "wait: returned early: $(cat "$work/elapsed")"
  [ -s "$work/stderr" ] && fail "wait: wrote $(cat "$work/stderr")"
done

disk_beeps 3 PELGO_BEEPS=nowait
[ -s "$work/tones" ] || fail "nowait: no tone"
check_tones longer || fail "nowait: a tone cut short: $(cat "$work/tones")"
[ "$(wc -l <"$work/tones")" -le 3 ] || fail "nowait: tones $(cat "$work/tones")"

disk_beeps 3 PELGO_BEEPS=off
[ -s "$work/tones" ] && fail "off: tones $(cat "$work/tones")"

disk_beeps 2 PELGO_BEEPS=loud
[ "$(cat "$work/stderr")" = "pelgo: PELGO_BEEPS must be wait, nowait or off; using wait" ] ||
  fail "no warning for PELGO_BEEPS=loud: $(cat "$work/stderr")"
[ "$(wc -l <"$work/tones")" = 2 ] && check_tones || fail "loud: tones $(cat "$work/tones")"

# No such driver, and the system's sound devices (none on a machine without a sound card, where
# the sound library would complain): 40 ms, and nothing on standard error either way.
for driver in no-such-driver alsa ""; do
  elapsed=$(SDL_AUDIODRIVER=$driver "$probe" 2>"$work/stderr")
  [ "$elapsed" -ge 40000 ] || fail "beep on '$driver' took $elapsed us"
  [ -s "$work/stderr" ] && fail "beep on '$driver' wrote: $(cat "$work/stderr")"
done
echo "ok (beep)"
