#!/usr/bin/env bash
# What the real window costs a search, and how lively it shows it: under Xvfb at 1x, 2x and 4x,
# the steps per second of a search in pelgo's window against pelgo-headless over the same
# stretch of the same search, and how often the status field changes. Exits 1 when the window
# is slower than LIMIT-PERCENT or its status field changes fewer than 20 times a second.
# usage: scripts/measure-display-cost.sh [BUILD-DIR [REPETITIONS [LIMIT-PERCENT]]]
# (PELGO_MEASURE_SCREENS: the Xvfb screen sizes, by default 1280x1024 1920x1080 3840x2160,
# on which the window opens at 1x, 2x and 4x)
#
# The route: the sample's route 2 in the order a first run finds, so that the timed runs record
# nothing (each recorded order would beep for 40 ms in the window). The window's status field is
# read from outside as fast as the X server answers (window_probe); the step counts it shows and
# when it showed them give the window's rate between the first and the last counts (the mean of
# the first and of the last ten readings, so that the wait for the next display frame averages
# out). pelgo-headless is timed over the same stretch: a key typed at its first step count, and
# one at its last. Window and headless runs alternate, so a change in the machine's load falls
# on both, and the slowdown is the median of each window run's against the pelgo-headless runs
# right after it (a shared machine's speed drifts over seconds). The last column compares steps per second of processor time (the window's program
# thread against the whole pelgo-headless process): on a shared machine the wall-clock figures
# also carry the time a process waits for a processor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
reps=${2:-15}
limit=${3:-3}
pelgo=$build/pelgo headless=$build/pelgo-headless probe=$build/tests/window_probe
# The window's cost falls on the thread that walks the search in order and draws: measure it there,
# with the search on one thread in both programs (with every core this route ends too soon to be
# read off the window).
export PELGO_THREADS=1
name=measure-display-cost
source "$root/scripts/window-measure-lib.sh"

cp "$root/examples/pelgo.dat" "$root/examples/pelgo.in" "$work"
(cd "$work" && "$headless" --keys 2o >/dev/null && mv pelgo.out pelgo.in) || die "first run failed"
(cd "$work" && "$headless" --keys 2o --log log.jsonl >/dev/null) || die "headless run failed"
[ "$(grep -c '"beep"' "$work/log.jsonl")" = 1 ] || die "the timed run records an order"
steps=$(grep -o '"steps":[0-9]*' "$work/log.jsonl" | tail -1 | cut -d: -f2)

# Seconds pelgo-headless takes with a key typed when the search reaches step $1.
headless_time() {
  local start end
  start=$(now)
  (cd "$work" && "$headless" --keys "2o{step=$1}x" >/dev/null)
  end=$(now)
  echo "$end - $start" | bc -l
}
# Processor seconds of a whole pelgo-headless run with the keys $1.
headless_cpu() {
  (cd "$work" && /usr/bin/time -f "%U %S" "$headless" --keys "$1" 2>&1 >/dev/null) |
    awk '{ print $1 + $2 }'
}
# Processor seconds the program thread of pelgo (the second thread started) has used.
program_cpu() {
  local tid
  tid=$(ls "/proc/$pelgo_pid/task" | sort -n | sed -n 2p)
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$pelgo_pid/task/$tid/stat"
}

# One run in the window: the status field's readings from the key "o" to "edit" again.
window_run() {
  "$probe" status "$window" 60 --until-edit >"$work/readings" &
  local probe_pid=$!
  # The probe has read the field once before the run starts.
  poll_until test -s "$work/readings" || die "the probe read nothing"
  xdotool key o
  wait "$probe_pid" || die "the window run did not end"
  # first step count, last step count, their times (means of ten readings), changes a second,
  # longest gap between two changes
  awk '$2 ~ /^[0-9]+$/ { t[++n] = $1; c[n] = $2 }
    END {
      if (n < 25) { print "too few readings: " n > "/dev/stderr"; exit 1 }
      for (i = 1; i <= 10; ++i) { t1 += t[i]; c1 += c[i]; t2 += t[n - 10 + i]; c2 += c[n - 10 + i] }
      for (i = 2; i <= n; ++i) if (t[i] - t[i - 1] > gap) gap = t[i] - t[i - 1]
      printf "%d %d %.1f %.1f %.1f %d\n", c1 / 10, c2 / 10, t1 / 10, t2 / 10, (n - 1) * 1000 / (t[n] - t[1]), gap
    }' "$work/readings"
}

printf "route: sample route 2 (25 addresses) from its found order, %d steps; medians of %d runs\n" "$steps" "$reps"
printf "%-6s %14s %14s %9s %11s %12s %13s\n" scale "headless st/s" "window st/s" slowdown \
  "changes/s" "longest gap" "cpu slowdown"
base_cpu=$(for _ in 1 2 3; do headless_cpu 2; done | median)
failed=0
for screen in ${PELGO_MEASURE_SCREENS:-1280x1024 1920x1080 3840x2160}; do
  start_xvfb "$screen"
  (cd "$work" && exec env SDL_AUDIODRIVER=dummy "$pelgo" >/dev/null 2>&1) &
  pelgo_pid=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^pelgo' | head -1) || die "no window"
  width=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
  scale=$((width / 640))
  # The keys are read in order: "o" in the first run comes after this "2".
  xdotool windowfocus --sync "$window" key 2
  for f in h w changes gaps hcpu wcpu slowdowns cpu_slowdowns; do : >"$work/$f"; done
  for _ in $(seq "$reps"); do
    cpu_before=$(program_cpu)
    read -r c1 c2 t1 t2 changes gap < <(window_run) || die "no readings"
    echo "$steps / ($(program_cpu) - $cpu_before)" | bc -l >>"$work/wcpu"
    echo "($c2 - $c1) * 1000 / ($t2 - $t1)" | bc -l >>"$work/w"
    echo "$changes" >>"$work/changes"
    echo "$gap" >>"$work/gaps"
    h1=$(headless_time "$c1")
    h2=$(headless_time "$c2")
    echo "($c2 - $c1) / ($h2 - $h1)" | bc -l >>"$work/h"
    echo "$steps / ($(headless_cpu 2o) - $base_cpu)" | bc -l >>"$work/hcpu"
    echo "($(tail -1 "$work/h") / $(tail -1 "$work/w") - 1) * 100" | bc -l >>"$work/slowdowns"
    echo "($(tail -1 "$work/hcpu") / $(tail -1 "$work/wcpu") - 1) * 100" | bc -l >>"$work/cpu_slowdowns"
  done
  xdotool key Escape
  wait "$pelgo_pid" || die "pelgo failed"
  pelgo_pid=""
  stop_window
  h=$(median <"$work/h") w=$(median <"$work/w") changes=$(median <"$work/changes")
  slowdown=$(median <"$work/slowdowns") cpu_slowdown=$(median <"$work/cpu_slowdowns")
  gap=$(sort -g "$work/gaps" | tail -1)
  awk -v s="$scale" -v h="$h" -v w="$w" -v c="$changes" -v g="$gap" -v limit="$limit" \
      -v slowdown="$slowdown" -v cpu="$cpu_slowdown" 'BEGIN {
    printf "%-6s %14.0f %14.0f %8.1f%% %11.1f %9d ms %12.1f%%\n", s "x", h, w, slowdown, c, g, cpu
    exit (slowdown > limit || c < 20)
  }' || failed=1
done
echo "limits: slowdown at most $limit%, at least 20 changes a second"
exit "$failed"
