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
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Starts Xvfb with a screen of WIDTHxHEIGHT and points DISPLAY at it.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || die "Xvfb did not start"
  export DISPLAY=":$(head -1 "$work/display")"
  rm -f "$work/display"
}
