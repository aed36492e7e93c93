# What the scripts that measure pelgo's window under Xvfb share; sourced after setting `name`
# (for messages) and `probe` (the window_probe they need).
for tool in Xvfb xdotool bc; do
  command -v "$tool" >/dev/null || { echo "$name: needs $tool (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$probe" ] || { echo "$name: $probe is missing (build the tests)" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid="" pelgo_pid=""
stop_window() {
  [ -n "$pelgo_pid" ] && kill "$pelgo_pid" 2>/dev/null && wait "$pelgo_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  pelgo_pid="" xvfb_pid=""
}
cleanup() { stop_window; rm -rf "$work"; }
trap cleanup EXIT
die() { echo "$name: $*" >&2; exit 2; }
now() { date +%s.%N; }
# Runs the command until it succeeds (0) or a minute has passed (1).
poll_until() {
  local deadline=$((SECONDS + 60))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Starts Xvfb with a screen of WIDTHxHEIGHT and points DISPLAY at it.
start_xvfb() {
  # -noreset: a server that starts over when its last client leaves refuses the next for a moment.
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  poll_until test -s "$work/display" || die "Xvfb did not start"
  export DISPLAY=":$(head -1 "$work/display")"
  rm -f "$work/display"
}
