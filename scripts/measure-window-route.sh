#!/usr/bin/env bash
# How long a whole search of one of the sample's routes takes in pelgo's window under Xvfb, with
# each beep setting, against pelgo-headless at the same threads: from the key "o" until the
# window's status field shows "edit" again (read from outside by window_probe), and the whole
# pelgo-headless process. Runs alternate, so a change in the machine's load falls on all; each
# line gives the median, the fastest and the slowest of the runs.
# usage: scripts/measure-window-route.sh [BUILD-DIR [ROUTE [REPETITIONS]]]
# (PELGO_THREADS as usual; PELGO_MEASURE_DRIVERS: the SDL audio drivers to try, by default
# "none dummy", where "none" is SDL's own choice, which on a machine without sound is no device)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
route=${2:-3}
reps=${3:-3}
pelgo=$build/pelgo headless=$build/pelgo-headless probe=$build/tests/window_probe
name=measure-window-route
source "$root/scripts/window-measure-lib.sh"
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%7.2f s (%.2f–%.2f)", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }'; }

cp "$root/examples/pelgo.dat" "$root/examples/pelgo.in" "$work"
(cd "$work" && "$headless" --keys "${route}o" --log log.jsonl >/dev/null) || die "headless run failed"
beeps=$(grep -c '"beep"' "$work/log.jsonl")

start_xvfb 1280x1024

# Seconds from the key "o" until the window shows "edit" again, in a fresh pelgo with the
# settings given.
window_time() {
  cp "$root/examples/pelgo.in" "$work/pelgo.in"
  (cd "$work" && exec env "$@" "$pelgo" >/dev/null 2>"$work/stderr") &
  pelgo_pid=$!
  local window start end
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^pelgo' | head -1) || die "no window"
  xdotool windowfocus --sync "$window" key "$route"
  sleep 0.5
  "$probe" status "$window" 600 --until-edit >"$work/readings" &
  local probe_pid=$!
  sleep 0.2
  start=$(now)
  xdotool key o
  wait "$probe_pid" || die "the window run did not end"
  end=$(now)
  xdotool key Escape
  wait "$pelgo_pid" || die "pelgo failed: $(cat "$work/stderr")"
  pelgo_pid=""
  echo "$end - $start" | bc -l
}
headless_time() {
  local start end
  cp "$root/examples/pelgo.in" "$work/pelgo.in"
  start=$(now)
  (cd "$work" && "$headless" --keys "${route}o" >/dev/null)
  end=$(now)
  echo "$end - $start" | bc -l
}

runs=("headless")
for driver in ${PELGO_MEASURE_DRIVERS:-none dummy}; do
  for setting in wait nowait off; do runs+=("$driver $setting"); done
done
for i in "${!runs[@]}"; do : >"$work/times.$i"; done
for _ in $(seq "$reps"); do
  for i in "${!runs[@]}"; do
    read -r driver setting <<<"${runs[$i]}"
    if [ "$driver" = headless ]; then
      headless_time >>"$work/times.$i"
    else
      [ "$driver" = none ] && driver=""
      window_time SDL_AUDIODRIVER="$driver" PELGO_BEEPS="$setting" >>"$work/times.$i"
    fi
  done
done
printf "sample route %s, %d beeps (%d × 40 ms = %.2f s), PELGO_THREADS=%s, %d runs each\n" \
  "$route" "$beeps" "$beeps" "$(echo "$beeps * 0.04" | bc -l)" "${PELGO_THREADS:-default}" "$reps"
for i in "${!runs[@]}"; do
  read -r driver setting <<<"${runs[$i]}"
  if [ "$driver" = headless ]; then
    name="pelgo-headless"
  else
    name="window, audio $driver, PELGO_BEEPS=$setting"
  fi
  printf "%-40s %s\n" "$name" "$(stats <"$work/times.$i")"
done
