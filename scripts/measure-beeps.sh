#!/usr/bin/env bash
# How long a beep holds the program, from its request to its return, through the window host:
# COUNT beeps one after another (300 unless given) for each audio driver and beep setting. The
# first beep also opens the sound device: it is shown on its own, the figures are for the others.
# usage: measure-beeps.sh BUILD-DIR [COUNT]
set -euo pipefail
probe=$1/tests/beep_probe
count=${2:-300}
[ -x "$probe" ] || { echo "no $probe: build the beep_probe target" >&2; exit 1; }
raw=$(mktemp)
trap 'rm -f "$raw"' EXIT
printf '%-26s %8s %6s %8s %8s %8s %8s %8s\n' "driver, PELGO_BEEPS" first beeps min median mean p90 max
for run in "dummy wait" "dummy nowait" "dummy off" "disk wait" "no-such-driver wait" "system wait"; do
  read -r driver beeps <<<"$run"
  [ "$driver" = system ] && driver_value="" || driver_value=$driver
  SDL_AUDIODRIVER=$driver_value SDL_DISKAUDIOFILE=$raw PELGO_BEEPS=$beeps "$probe" "$count" |
    awk '
      NR == 1 { first = $1 / 1000; next }
      { print $1 / 1000 } END { print "first", first }' | sort -g | awk -v name="$driver, $beeps" '
      $1 == "first" { first = $2; next }
      { a[++n] = $1; s += $1 }
      END { printf "%-26s %8.2f %6d %8.2f %8.2f %8.2f %8.2f %8.2f\n", name, first, n, a[1],
                   a[int(n / 2) + 1], s / n, a[int(n * 0.9)], a[n] }'
done
echo "(milliseconds; \"system\" is the device SDL picks by itself, none on a machine without sound)"
