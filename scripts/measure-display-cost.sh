#!/usr/bin/env bash
# How much the real window costs a search: steps per second of pelgo under Xvfb against
# pelgo-headless on the same route, and the slowdown in percent. Exits 1 above the limit.
# usage: scripts/measure-display-cost.sh [BUILD-DIR [REPETITIONS [LIMIT-PERCENT]]]
# The route: the sample's route 2 in the order a first run finds, so that the timed runs
# record nothing (each recorded order beeps for 40 ms in the window) and take a few seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
reps=${2:-5}
limit=${3:-20}
pelgo=$build/pelgo headless=$build/pelgo-headless
im_convert=$(command -v convert-im6.q16 || command -v convert)

work=$(mktemp -d)
xvfb_pid="" pelgo_pid=""
cleanup() {
  [ -n "$pelgo_pid" ] && kill "$pelgo_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "measure-display-cost: $*" >&2; exit 2; }
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cp "$root/examples/pelgo.dat" "$root/examples/pelgo.in" "$work"
(cd "$work" && "$headless" --keys 2o >/dev/null && mv pelgo.out pelgo.in) || die "first run failed"
# Route 1 becomes two addresses, the farther from the depot first: its search records the other
# order once (no beep for a first record) and closes with the beep, in a few steps. Its window
# time is what a run costs besides its steps: the key's way in, the closing beep, the redraw
# and noticing it by screenshots.
tr -d '\r' <"$work/pelgo.dat" >"$work/map"
tr -d '\r' <"$work/pelgo.in" | awk -v map="$work/map" '
  BEGIN { while ((getline line < map) > 0) { split(line, f, " "); x[f[1]] = f[2]; y[f[1]] = f[3] } }
  { n[NR] = $1 }
  function dist(p) { return (x[p] > x[0] ? x[p] - x[0] : x[0] - x[p]) + (y[p] > y[0] ? y[p] - y[0] : y[0] - y[p]) }
  END {
    a = n[2]; b = n[3]
    if (dist(a) < dist(b)) { t = a; a = b; b = t }
    printf "2\r\n%d\r\n%d\r\n", a, b
    for (i = n[1] + 2; i <= NR; ++i) printf "%d\r\n", n[i]
  }' >"$work/routes" && mv "$work/routes" "$work/pelgo.in"

# pelgo-headless: the run's steps from its closing beep, its time less a run without it.
(cd "$work" && "$headless" --keys 2o --log log.jsonl >/dev/null) || die "headless run failed"
steps=$(grep -o '"steps":[0-9]*' "$work/log.jsonl" | tail -1 | cut -d: -f2)
[ "$(grep -c '"beep"' "$work/log.jsonl")" = 1 ] || die "the timed run records an order"
headless_time() {
  local start end
  start=$(now)
  (cd "$work" && "$headless" --keys "$1" >/dev/null)
  end=$(now)
  echo "$end - $start" | bc -l
}
for _ in $(seq "$reps"); do headless_time 2 >>"$work/base"; headless_time 2o >>"$work/full"; done
headless_run=$(echo "$(median <"$work/full") - $(median <"$work/base")" | bc -l)

# pelgo in a window: from the key "o" until the status field shows "edit" again.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || die "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
(cd "$work" && exec env SDL_AUDIODRIVER=dummy "$pelgo" >/dev/null 2>&1) &
pelgo_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^pelgo' | head -1) || die "no window"
geometry=$(xwininfo -id "$window")
width=$(awk '/Width:/ {print $2}' <<<"$geometry")
height=$(awk '/Height:/ {print $2}' <<<"$geometry")
scale=$((width / 640 < height / 480 ? width / 640 : height / 480))
crop="$((120 * scale))x$((10 * scale))+$(((width - 640 * scale) / 2 + 520 * scale))+$(((height - 480 * scale) / 2 + 470 * scale))"
status_field() { import -window "$window" "$work/shot.png" && "$im_convert" "$work/shot.png" -crop "$crop" rgb:- | md5sum; }

xdotool windowfocus --sync "$window" key 2
sleep 1
edit=$(status_field)
for _ in $(seq "$reps"); do
  sleep 0.5
  [ "$(status_field)" = "$edit" ] || die "no \"edit\" before the run"
  start=$(now)
  xdotool windowfocus --sync "$window" key o
  seen_run=0
  while :; do
    field=$(status_field)
    if [ "$field" != "$edit" ]; then seen_run=1; elif [ "$seen_run" = 1 ]; then break; fi
    [ "$(echo "$(now) - $start > 120" | bc)" = 1 ] && die "the window run did not end"
    sleep "${POLL_SECONDS:-0.03}"
  done
  end=$(now)
  echo "$end - $start" | bc -l >>"$work/window"
done
# The fixed cost of a run, on route 1: from the key "o" until the window shows the new order.
window_shot() { import -window "$window" rgb:- | md5sum; }
xdotool windowfocus --sync "$window" key 1
sleep 1
for _ in $(seq "$reps"); do
  before=$(window_shot)
  start=$(now)
  xdotool windowfocus --sync "$window" key o
  while [ "$(window_shot)" = "$before" ]; do
    [ "$(echo "$(now) - $start > 30" | bc)" = 1 ] && die "the short run did not end"
  done
  end=$(now)
  echo "$end - $start" | bc -l >>"$work/fixed"
  xdotool windowfocus --sync "$window" key d  # back to the longer order
  for _ in $(seq 100); do [ "$(window_shot)" = "$before" ] && break; sleep 0.05; done
done
xdotool windowfocus --sync "$window" key Escape
wait "$pelgo_pid" || die "pelgo failed"
pelgo_pid=""
fixed=$(median <"$work/fixed")
window_run=$(echo "$(median <"$work/window") - $fixed" | bc -l)

awk -v steps="$steps" -v h="$headless_run" -v w="$window_run" -v f="$fixed" -v reps="$reps" -v limit="$limit" 'BEGIN {
  slowdown = (w / h - 1) * 100
  printf "route: sample route 2 (25 addresses) from its found order, %d steps, median of %d runs\n", steps, reps
  printf "pelgo-headless: %.3f s  %.0f steps/s\n", h, steps / h
  printf "pelgo (Xvfb):   %.3f s  %.0f steps/s (key to \"edit\" again, less %.3f s that a\n", w, steps / w, f
  printf "                few-step run takes from its key to the window showing its result)\n"
  printf "slowdown per step: %.1f%% (limit %d%%)\n", slowdown, limit
  exit slowdown > limit
}'
