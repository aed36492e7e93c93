#!/usr/bin/env bash
# The real program in a real X window (Xvfb, a window manager where one is needed): its pixels
# at whole and sharp scales, its keys (also on German, French and Swedish layouts), Ctrl+C and
# SIGINT, SIGTERM and SIGHUP (and which thread takes them), closing or destroying the window and losing the display (also
# during a search), its title, full screen, no display and a display that comes late, and that
# it shows what pelgo-headless snapshots (also with each beep setting).
# usage: window_test.sh CASE PELGO PELGO-HEADLESS CLOSE-WINDOW EXAMPLES-DIR [FAULT-SHIM [WINDOW-PROBE]]
set -euo pipefail
case_name=$1 pelgo=$2 headless=$3 close_window=$4 examples=$5 fault_shim=${6:-} probe=${7:-}

work=$(mktemp -d)
xvfb_pid="" pelgo_pid="" gate_pid=""
cleanup() {
  [ -n "$pelgo_pid" ] && { kill "$pelgo_pid" && kill -CONT "$pelgo_pid"; } 2>/dev/null || true
  [ -n "$gate_pid" ] && kill "$gate_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }

mkdir "$work/run" "$work/ref"
for dir in "$work/run" "$work/ref"; do cp "$examples/pelgo.dat" "$examples/pelgo.in" "$dir"; done

# Runs the command until it succeeds (0) or a minute has passed (1). Every wait of this script
# is one of these: for what it needs to see, never for a fixed time, so that a loaded machine
# only makes it slower.
poll_until() {
  local deadline=$((SECONDS + 60))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# The X server has written its display number, or has ended.
xvfb_ready() { [ -s "$work/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; }

# Waits until Xvfb is ready and makes it the display.
wait_xvfb() {
  poll_until xvfb_ready && [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -1 "$work/display")"
}

# Xvfb picks a free display itself and writes its number once it is ready. Arguments after the
# screen size go to Xvfb. Every server of these tests runs with -noreset: without it, Xvfb
# starts over whenever its last client leaves (each xdotool, xprop or import is a client), and
# a client that connects meanwhile is refused; it also keeps the keyboard layout that way.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset "${@:2}" 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_xvfb
}

# Arguments are more VAR=value settings for pelgo's environment.
start_pelgo() {
  (cd "${run_dir:-$work/run}" && exec env SDL_AUDIODRIVER="${audio_driver-dummy}" "$@" "$pelgo" \
    >"$work/stdout" 2>"$work/stderr") &
  pelgo_pid=$!
  find_window
}

# Waits for pelgo's window to be mapped (only a mapped window can take the focus); sets window.
find_window() {
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^pelgo' | head -1) ||
    fail "no window: $(cat "$work/stderr")"
  [ -n "$window" ] || fail "no window: $(cat "$work/stderr")"
}

# Focuses the window and types the keys. The focus is retried: a window can be listed as
# visible a moment before the server lets it take the focus.
send_keys() {
  poll_until xdotool windowfocus --sync "$window" 2>/dev/null || fail "cannot focus the window"
  xdotool key "$@"
}

pelgo_ended() { ! kill -0 "$pelgo_pid" 2>/dev/null; }

# Waits for pelgo to end; sets status.
wait_pelgo() {
  poll_until pelgo_ended || fail "pelgo did not end"
  status=0
  wait "$pelgo_pid" || status=$?
  pelgo_pid=""
}

# The 640x480 screen inside the window: undo the integer scale and the letterbox. Fails (for
# the caller to try again) when the X server could not be asked.
screenshot() {
  local geometry width height scale
  geometry=$(xwininfo -id "$window") || return 1
  width=$(awk '/Width:/ {print $2}' <<<"$geometry")
  height=$(awk '/Height:/ {print $2}' <<<"$geometry")
  scale=$(( width / 640 < height / 480 ? width / 640 : height / 480 ))
  [ "$scale" -ge 1 ] || fail "window too small: ${width}x$height"
  echo "$scale" >"$work/scale"
  import -window "$window" "$work/window.png" || return 1
  convert "$work/window.png" -crop "$((640 * scale))x$((480 * scale))+$(((width - 640 * scale) / 2))+$(((height - 480 * scale) / 2))" \
    +repage -sample 640x480 "$1"
}

# The screenshot $1 and the picture $2 differ in this many pixels.
differing_pixels() { compare -metric AE "$1" "$2" null: 2>&1 || true; }

shows() {
  screenshot "$work/screen.png" || return 1
  [ "$(differing_pixels "$work/screen.png" "$1")" = "0" ]
}

# Takes screenshots until one equals the reference image (the program may still be drawing).
screen_equals() { poll_until shows "$1"; }

# Headless reference for the same keys: its snapshot at the key read after them, its routes.
headless_reference() {
  (cd "$work/ref" && "$headless" --keys "$1" --snapshots shots >/dev/null) || fail "headless run"
}

# Pixels of the screen as hex RRGGBB, one line per pixel, row by row.
pixels() { convert "$1" -depth 8 rgb:- | od -An -v -tx1 -w3 | tr -d ' '; }

check_map_pixels() {
  local shot=$1
  pixels "$shot" >"$work/pixels"
  awk -v dat="$work/run/pelgo.dat" '
    function at(x, y) { return px[y * 640 + x + 1] }
    NR == FNR { px[NR] = $1; next }
    { if ($1 == 0) { depot_x = $2; depot_y = 500 - $3 } else { ax[$1] = $2; ay[$1] = 500 - $3 } }
    END {
      for (i = 1; i <= 640 * 480; ++i) grey += px[i] == "555555"
      if (grey < 640 * 480 / 2) { print "background is not dark grey: " grey " pixels"; bad = 1 }
      split("0 0 -1 0 1 0 0 -1 0 1", d, " ")
      for (k = 1; k <= 10; k += 2) yellow += at(depot_x + d[k], depot_y + d[k + 1]) == "ffff55"
      if (yellow == 0) { print "no yellow depot marker at " depot_x "," depot_y; bad = 1 }
      for (i in ax) {
        ++dots
        if (at(ax[i], ay[i]) == "ffffff") ++white; else missing = missing " " i
      }
      if (white < dots - 2) { print white "/" dots " address dots white; missing:" missing; bad = 1 }
      for (y = 470; y < 480; ++y) for (x = 520; x < 552; ++x) edit += at(x, y) == "ffff55"
      if (edit < 20) { print "no yellow status text: " edit " pixels"; bad = 1 }
      exit bad
    }' "$work/pixels" <(tr -d '\r' <"$work/run/pelgo.dat") || fail "map pixels"
}

# Status-field pixels (x 520..639, y 470..479) of a screenshot in one colour, as a 0/1 string.
status_mask() {
  convert "$1" -crop 120x10+520+470 +repage -depth 8 rgb:- | od -An -v -tx1 -w3 | tr -d ' ' |
    awk -v c="$2" '{ printf "%d", $1 == c } END { print "" }'
}
count_ones() { tr -cd 1 <<<"$1" | wc -c; }

# A screenshot into $1 has at least 10 status-field pixels of colour $2 and, when $3 is
# given, none of colour $3.
status_shows() {
  screenshot "$1" || return 1
  [ "$(count_ones "$(status_mask "$1" "$2")")" -ge 10 ] &&
    { [ -z "${3:-}" ] || [ "$(count_ones "$(status_mask "$1" "$3")")" = 0 ]; }
}

# Takes screenshots into $1 until the status field shows that (arguments as status_shows).
wait_status() { poll_until status_shows "$@"; }

# Swaps routes $1 and $2 of a route file (CR LF lines, as the program reads them).
swap_routes() {
  tr -d '\r' <"$3" | awk -v a="$1" -v b="$2" '
    { n[NR] = $1 }
    END {
      at = 1
      for (r = 1; r <= 4; ++r) { text[r] = n[at] "\r\n"; for (j = 1; j <= n[at]; ++j) text[r] = text[r] n[at + j] "\r\n"; at += n[at] + 1 }
      t = text[a]; text[a] = text[b]; text[b] = t
      for (r = 1; r <= 4; ++r) printf "%s", text[r]
    }'
}

# pelgo.out holds route $1 as a permutation of pelgo.in's, no longer by the city-block length
# of the open path from the depot, and every other route as it was.
check_reordered() {
  tr -d '\r' <"$work/run/pelgo.dat" >"$work/map"
  tr -d '\r' <"$work/run/pelgo.in" >"$work/in"
  tr -d '\r' <"$work/run/pelgo.out" >"$work/out"
  awk -v route="$1" '
    FILENAME == ARGV[1] { x[$1] = $2; y[$1] = $3; next }
    FNR == 1 { file++; at = 0; r = 1; left = -1 }
    {
      if (left < 0) { left = $1; count[file, r] = $1; if (left == 0) { r++; left = -1 }; next }
      p[file, r, ++pos[file, r]] = $1
      if (--left == 0) { r++; left = -1 }
    }
    function len(f, r,   i, l, last, a) {
      last = 0
      for (i = 1; i <= count[f, r]; ++i) { a = p[f, r, i]; l += abs(x[a] - x[last]) + abs(y[a] - y[last]); last = a }
      return l
    }
    function abs(v) { return v < 0 ? -v : v }
    END {
      for (r = 1; r <= 4; ++r) {
        if (count[1, r] != count[2, r]) { print "route " r ": count " count[2, r] " was " count[1, r]; bad = 1; continue }
        delete seen
        for (i = 1; i <= count[1, r]; ++i) { seen[p[1, r, i]]++; seen[p[2, r, i]]--; same += p[1, r, i] == p[2, r, i] }
        for (a in seen) if (seen[a] != 0) { print "route " r ": not a permutation"; bad = 1; break }
        if (r != route && same != count[1, r]) { print "route " r " changed"; bad = 1 }
        if (r == route && len(2, r) > len(1, r)) { print "route " r ": length " len(2, r) " above " len(1, r); bad = 1 }
        same = 0
      }
      exit bad
    }' "$work/map" "$work/in" "$work/out" || fail "pelgo.out"
}

# Sets the keyboard layout and checks that the server took it (it keeps it: -noreset, as every
# server here; otherwise it would reset its keyboard when setxkbmap, its last client, leaves).
set_layout() {
  setxkbmap "$1" || fail "setxkbmap $1"
  [ "$(setxkbmap -query | awk '$1 == "layout:" {print $2}')" = "$1" ] || fail "layout $1 not taken"
}

# The keys that type character $2 on layout $1, as its users type them: X key codes, "+" for
# keys held together; 50 is the left Shift, 64 the left Alt, 108 the right Alt (AltGr).
layout_keys() {
  case "$1:$2" in
    de:[1-4] | se:[1-4]) echo $(($2 + 9)) ;;
    fr:[1-4]) echo "50+$(($2 + 9))" ;;  # digits are shifted on the French layout
    de:. | se:.) echo 60 ;;
    de:, | se:,) echo 59 ;;
    fr:.) echo 50+59 ;;
    fr:,) echo 58 ;;
    *:d) echo 40 ;;
    *:i) echo 31 ;;
    de:! | se:!) echo 50+10 ;;
    fr:!) echo 61 ;;
    de:@) echo 108+24 ;;  # AltGr+Q
    fr:@) echo 108+19 ;;  # AltGr+a-grave, on the 0 key
    se:@) echo 108+11 ;;  # AltGr+2
    de:#) echo 51 ;;      # its own key, beside the Enter key
    fr:#) echo 108+12 ;;  # AltGr+3
    se:#) echo 50+12 ;;
    de:$) echo 50+13 ;;
    fr:$) echo 35 ;;      # its own key, left of the Enter key
    se:$) echo 108+13 ;;  # AltGr+4
    *) fail "no keys for \"$2\" on layout $1" ;;
  esac
}

# Where the picture goes in a W x H window, as the program places it: "X Y WIDTH HEIGHT"
# (with whole_pixels=1, as under PELGO_INTEGER_SCALE).
picture_place() {
  awk -v w="$1" -v h="$2" -v only="${whole_pixels:-0}" 'BEGIN {
    bw = w / 640; bh = h / 480; fit = bw < bh ? bw : bh; whole = int(fit)
    if (only) { if (whole < 1) whole = 1; pw = 640 * whole; ph = 480 * whole }
    else if (whole >= 1 && whole >= 0.97 * fit) { pw = 640 * whole; ph = 480 * whole }
    else if (bw <= bh) { pw = w; ph = int(fit * 480 + 0.5) } else { ph = h; pw = int(fit * 640 + 0.5) }
    print int((w - pw) / 2), int((h - ph) / 2), pw, ph
  }'
}

# The screenshot $1 (the whole window) shows the 640x480 picture $2 scaled sharply into its
# place, black around it: every pixel is the colour of the picture pixel under its centre,
# except within half a window pixel of an edge between picture pixels, where it may be a blend
# of the colours that meet there (so an edge blurs over at most one pixel). Says what it found.
is_sharp() {
  local geometry width height
  geometry=$(identify -format '%w %h' "$1")
  read -r width height <<<"$geometry"
  read -r px py pw ph < <(picture_place "$width" "$height")
  pixels "$2" >"$work/ref.pixels"
  pixels "$1" >"$work/shot.pixels"
  awk -v W="$width" -v X="$px" -v Y="$py" -v PW="$pw" -v PH="$ph" '
    function channel(s, k) { return index(digits, substr(s, 2 * k - 1, 1)) * 16 + index(digits, substr(s, 2 * k, 1)) }
    function near(v) { return v - int(v + 0.5) }
    BEGIN { digits = "0123456789abcdef" }
    NR == FNR { ref[NR - 1] = $1; next }
    {
      i = FNR - 1; x = i % W; y = int(i / W)
      if (x < X || x >= X + PW || y < Y || y >= Y + PH) { if ($1 != "000000") ++outside; next }
      sx = (x - X + 0.5) * 640 / PW; sy = (y - Y + 0.5) * 480 / PH
      if ($1 == ref[int(sy) * 640 + int(sx)]) { ++pure; next }
      # Distance in window pixels from the centre to the nearest edge between picture pixels.
      dx = near(sx) * PW / 640; dy = near(sy) * PH / 480
      if (dx < 0) dx = -dx
      if (dy < 0) dy = -dy
      x1 = x2 = int(sx); y1 = y2 = int(sy)
      if (dx <= 0.5) { x2 = int(sx + 0.5); x1 = x2 - 1 }
      if (dy <= 0.5) { y2 = int(sy + 0.5); y1 = y2 - 1 }
      if (dx > 0.5 && dy > 0.5) { if (++blurred <= 5) print "blurred at " x "," y ": " $1; next }
      if (x1 < 0) x1 = 0
      if (y1 < 0) y1 = 0
      if (x2 > 639) x2 = 639
      if (y2 > 479) y2 = 479
      for (k = 1; k <= 3; ++k) { lo[k] = 255; hi[k] = 0 }
      for (yy = y1; yy <= y2; ++yy) for (xx = x1; xx <= x2; ++xx) for (k = 1; k <= 3; ++k) {
        v = channel(ref[yy * 640 + xx], k); if (v < lo[k]) lo[k] = v; if (v > hi[k]) hi[k] = v
      }
      for (k = 1; k <= 3; ++k) {
        v = channel($1, k)
        if (v < lo[k] - 2 || v > hi[k] + 2) { if (++wrong <= 5) print "not a blend at " x "," y ": " $1; next }
      }
      ++blend
    }
    END {
      printf "picture at %d,%d %dx%d: %d exact, %d blended at edges, %d blurred, %d wrong colours, %d outside\n", X, Y, PW, PH, pure, blend, blurred, wrong, outside
      exit (blurred > 0 || wrong > 0 || outside > 0 || pure < 0.8 * PW * PH)
    }' "$work/ref.pixels" "$work/shot.pixels"
}

# A capture of the whole window into $1 shows the picture $2 sharply scaled.
window_sharp() {
  import -window "$window" "$1"
  is_sharp "$1" "$2" >"$work/sharp.log"
}

# Captures the window into $1 until it shows the picture $2 sharply scaled (after a change of
# size the program may not have drawn the new size yet).
wait_sharp() {
  poll_until window_sharp "$@" || fail "not sharply scaled: $(cat "$work/sharp.log")"
  cat "$work/sharp.log"
}

window_size() { xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
window_size_is() { [ "$(window_size)" = "$1" ]; }

# Waits until the window has the size $1 (WIDTHxHEIGHT).
wait_window_size() { poll_until window_size_is "$1" || fail "window is $(window_size), not $1"; }

# pelgo's pointer in its window (the probe moves it there) is $1: visible or hidden.
pointer_is() { [ "$("$probe" pointer "$window")" = "$1" ]; }

# Ctrl-Break ended the program: status 255, "^C" and a line end on standard output, nothing saved.
check_broken_off() {
  [ "$status" = 255 ] || fail "status $status: $(cat "$work/stderr")"
  [ "$(od -An -c "$work/stdout" | tr -s ' ')" = " ^ C \r \n" ] || fail "stdout: $(od -c "$work/stdout")"
  [ -e "$work/run/pelgo.out" ] && fail "pelgo.out written"
  return 0
}

# pelgo.out holds the routes pelgo-headless saves after the keys $1.
check_saved_as() {
  headless_reference "$1"
  cmp "$work/run/pelgo.out" "$work/ref/pelgo.out" || fail "the saved routes differ from pelgo-headless's"
}

case "$case_name" in
  map)
    start_xvfb 1280x1024x24
    start_pelgo
    headless_reference ""
    screen_equals "$work/ref/shots/key-0001.png" || fail "the window differs from the headless snapshot"
    check_map_pixels "$work/screen.png"
    cp "$work/screen.png" "${PELGO_WINDOW_SHOT:-/dev/null}" 2>/dev/null || true
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    ;;
  escape)
    start_xvfb 1280x1024x24
    start_pelgo
    # Characters, shifted characters and an extended key (ignored by the editor).
    send_keys 2 period period Up
    xdotool type 'd!'
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    [ -s "$work/stdout" ] && fail "unexpected output: $(cat "$work/stdout")"
    headless_reference '2..\0Hd!'
    cmp "$work/run/pelgo.out" "$work/ref/pelgo.out" || fail "pelgo.out differs from pelgo-headless"
    cmp -s "$work/run/pelgo.out" "$work/run/pelgo.in" && fail "the keys changed nothing"
    ;;
  transfer_keys)
    start_xvfb 1280x1024x24
    start_pelgo
    # The four transfer keys typed as shifted digits, the way a user on a US layout types them,
    # between cursor moves and route changes.
    send_keys 3 period shift+1 period shift+2 4 shift+3 \
      period period shift+4 1 period d comma i
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    headless_reference '3.!.@4#..$1.d,i'
    cmp "$work/run/pelgo.out" "$work/ref/pelgo.out" || fail "pelgo.out differs from pelgo-headless"
    cmp -s "$work/run/pelgo.out" "$work/run/pelgo.in" && fail "the keys changed nothing"
    ;;
  ctrl_c)
    start_xvfb 1280x1024x24
    start_pelgo
    send_keys 2 ctrl+c
    wait_pelgo
    check_broken_off
    ;;
  sigint)
    start_xvfb 1280x1024x24
    start_pelgo
    # The break ends the program at its next key read, so it needs no key.
    kill -INT "$pelgo_pid"
    wait_pelgo
    [ "$status" = 255 ] || fail "status $status: $(cat "$work/stderr")"
    [ -e "$work/run/pelgo.out" ] && fail "pelgo.out written"
    ;;
  close)
    start_xvfb 1280x1024x24
    start_pelgo
    headless_reference '3d'
    send_keys 3 d
    screen_equals "$work/ref/shots/key-0003.png" || fail "the keys did not arrive"
    "$close_window" "$window"
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    cmp "$work/run/pelgo.out" "$work/ref/pelgo.out" || fail "closing did not save the edited routes"
    ;;
  close_during_search)
    # Route 4 of the sample data takes far longer than this test to search to the end.
    start_xvfb 1280x1024x24
    start_pelgo
    send_keys 4 o
    wait_status "$work/running.png" 000000 ffff55 || fail "the search did not start"
    kill -0 "$pelgo_pid" || fail "the search ended early"
    "$close_window" "$window"
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    [ -s "$work/run/pelgo.out" ] || fail "routes not saved"
    [ "$(tr -s '\r\n' ' ' <"$work/run/pelgo.out" | wc -w)" = "$(tr -s '\r\n' ' ' <"$work/run/pelgo.in" | wc -w)" ] ||
      fail "pelgo.out does not hold every route"
    ;;
  search)
    # Route 3 (light blue) gets the sample's 45 addresses of route 4: a run far longer than
    # the test, stopped by a key.
    swap_routes 3 4 "$examples/pelgo.in" >"$work/run/pelgo.in"
    start_xvfb 1280x1024x24
    start_pelgo
    send_keys 3
    wait_status "$work/edit.png" ffff55 || fail "no \"edit\" before the run"
    edit_mask=$(status_mask "$work/edit.png" ffff55)
    send_keys o
    # The run shows its step count in the route's colour and its progress path on the map.
    path_shown() {
      status_shows "$work/running.png" 5555ff ffff55 &&
        [ "$(differing_pixels "$work/edit.png" "$work/running.png")" -gt 200 ]
    }
    poll_until path_shown ||
      fail "no step count in light blue and progress path during the run: $(differing_pixels "$work/edit.png" "$work/running.png") pixels changed"
    cp "$work/running.png" "${PELGO_SEARCH_SHOT:-/dev/null}" 2>/dev/null || true
    kill -0 "$pelgo_pid" || fail "the search ended early"
    # "@" would move an address to route 2 if it reached the editor: the run drops it.
    send_keys at
    edit_again() { screenshot "$work/after.png" && [ "$(status_mask "$work/after.png" ffff55)" = "$edit_mask" ]; }
    poll_until edit_again || fail "no \"edit\" after the key stopped the run"
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    check_reordered 3
    ;;
  no_display)
    (cd "$work/run" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
      SDL_AUDIODRIVER=dummy timeout 60 "$pelgo" >"$work/stdout" 2>"$work/stderr") && status=0 || status=$?
    [ "$status" = 1 ] || fail "status $status: $(cat "$work/stderr")"
    [ "$(wc -l <"$work/stderr")" = 1 ] || fail "stderr: $(cat "$work/stderr")"
    grep -q display "$work/stderr" || fail "stderr does not say a display is needed"
    [ -e "$work/run/pelgo.out" ] && fail "pelgo.out written"
    [ -s "$work/stdout" ] && fail "unexpected output: $(cat "$work/stdout")"
    ;;
  matches_headless | matches_headless_scaled)
    if [ "$case_name" = matches_headless ]; then start_xvfb 1280x1024x24; else start_xvfb 2560x2048x24; fi
    start_pelgo
    send_keys 3 period period period 2 comma d 4
    headless_reference '3...2,d4'
    screen_equals "$work/ref/shots/key-0009.png" ||
      fail "window ($(cat "$work/scale"):1) differs from the headless snapshot in $(compare -metric AE "$work/screen.png" "$work/ref/shots/key-0009.png" null: 2>&1) pixels"
    if [ "$case_name" = matches_headless_scaled ]; then
      [ "$(cat "$work/scale")" -ge 2 ] || fail "expected a scaled window on a large desktop"
    fi
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    ;;
  pc_keys)
    # Keys held with Ctrl or the left Alt give what they give on a PC: Ctrl+F7 is 0 and scan
    # code 100 ("d"), Alt+F 0 and 33 ("!"), Alt+F2 0 and 105 ("i"), Shift+Tab 0 and 15, Alt+H
    # 0 and 35 ("#"); Ctrl+1, Alt+D and Ctrl+Shift+1 give nothing; Ctrl+[ is Escape.
    start_xvfb 1280x1024x24
    start_pelgo
    send_keys 2 period ctrl+F7 alt+f 3 alt+F2 ctrl+1 alt+d ctrl+shift+1 shift+Tab alt+h \
      ctrl+bracketleft
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    headless_reference '2.\0d\0!3\0i\0\x0f\0#\e'
    cmp "$work/run/pelgo.out" "$work/ref/pelgo.out" || fail "pelgo.out differs from pelgo-headless"
    ;;
  key_burst)
    # Far more keys at once than the editor redraws in the time: none is lost.
    start_xvfb 1280x1024x24
    start_pelgo
    # shellcheck disable=SC2046
    send_keys --delay 0 $(printf 'd %.0s' $(seq 400)) Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    headless_reference "$(printf 'd%.0s' $(seq 400))"
    cmp "$work/run/pelgo.out" "$work/ref/pelgo.out" || fail "keys were lost"
    ;;
  keypad_stops_search)
    # The keypad's arrows with Num Lock off (as Xvfb starts) are keys like any other.
    start_xvfb 1280x1024x24
    start_pelgo
    send_keys 4 o
    wait_status "$work/running.png" 000000 ffff55 || fail "the search did not start"
    send_keys KP_Down
    wait_status "$work/after.png" ffff55 || fail "no \"edit\" after KP_Down"
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    ;;
  layout_de | layout_fr | layout_se)
    # The transfer keys typed as a German, French or Swedish user types them (AltGr for some),
    # between route changes and cursor moves typed the same way, move the addresses as the
    # plain characters do. Left Alt+I and left Alt+D (0 and a scan code, bound to nothing) must
    # not also type "i" or "d".
    layout=${case_name#layout_}
    start_xvfb 1280x1024x24
    set_layout "$layout"
    start_pelgo
    script='3.!.@4#..$1.d,i2!@#$'
    keys=()
    for ((k = 0; k < ${#script}; ++k)); do keys+=("$(layout_keys "$layout" "${script:k:1}")"); done
    keys+=(64+31 "$(layout_keys "$layout" .)" 64+40 Escape)
    send_keys "${keys[@]}"
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    headless_reference "$script"'\0\x17.\0 '
    cmp "$work/run/pelgo.out" "$work/ref/pelgo.out" || fail "pelgo.out differs from pelgo-headless"
    cmp -s "$work/run/pelgo.out" "$work/run/pelgo.in" && fail "the keys changed nothing"
    # Each case has its own server; it is left with the layout the others start with.
    set_layout us
    ;;
  title)
    # The title in UTF-8 (and plain ASCII in the old property), in a directory whose name is not
    # ASCII; the window cannot be made smaller than the picture.
    run_dir="$work/Zürich – routes"
    mkdir "$run_dir"
    cp "$examples/pelgo.dat" "$examples/pelgo.in" "$run_dir"
    start_xvfb 1280x1024x24
    start_pelgo
    [ "$(xprop -id "$window" -notype _NET_WM_NAME | od -An -c | tr -d ' \n')" = \
      "$(printf '_NET_WM_NAME="pelgo — %s"\n' "$run_dir" | od -An -c | tr -d ' \n')" ] ||
      fail "_NET_WM_NAME: $(xprop -id "$window" _NET_WM_NAME)"
    [ "$(xprop -id "$window" -notype WM_NAME)" = "WM_NAME = \"pelgo - ${run_dir//[^[:ascii:]]/?}\"" ] ||
      fail "WM_NAME: $(xprop -id "$window" WM_NAME)"
    xprop -id "$window" WM_NORMAL_HINTS | grep -q "minimum size: 640 by 480" ||
      fail "no minimum size: $(xprop -id "$window" WM_NORMAL_HINTS)"
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    ;;
  destroyed | display_lost)
    # The window destroyed from outside (as xdotool windowclose does), or the connection to
    # the display closed (xdotool windowkill): the routes are saved as on closing.
    start_xvfb 1280x1024x24
    start_pelgo
    headless_reference '3d.d'
    send_keys 3 d period d
    # Keys not yet read when the connection is killed are lost: wait until the window shows them.
    screen_equals "$work/ref/shots/key-0005.png" || fail "the keys did not arrive"
    if [ "$case_name" = destroyed ]; then xdotool windowclose "$window"; else xdotool windowkill "$window"; fi
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    [ -s "$work/stderr" ] && fail "stderr: $(cat "$work/stderr")"
    cmp "$work/run/pelgo.out" "$work/ref/pelgo.out" || fail "the saved routes differ from pelgo-headless's"
    ;;
  display_lost_during_search)
    # The X server goes away while route 3 (the sample's 45 addresses of route 4) is searched:
    # the search stops and keeps its best order, and the routes are saved.
    swap_routes 3 4 "$examples/pelgo.in" >"$work/run/pelgo.in"
    start_xvfb 1280x1024x24
    start_pelgo
    send_keys 3 o
    wait_status "$work/running.png" 5555ff ffff55 || fail "no step count during the run"
    kill "$xvfb_pid"
    wait_pelgo
    xvfb_pid=""
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    check_reordered 3
    ;;
  break_during_search | sigint_during_search)
    # Ctrl-Break (Ctrl+C in the window, or SIGINT) during a run ends the program at the key
    # read after the run: "^C", status 255, nothing saved.
    start_xvfb 1280x1024x24
    start_pelgo
    send_keys 4 o
    wait_status "$work/running.png" 000000 ffff55 || fail "the search did not start"
    if [ "$case_name" = break_during_search ]; then send_keys ctrl+c; else kill -INT "$pelgo_pid"; fi
    wait_pelgo
    check_broken_off
    ;;
  sharp_scaled)
    # A window of a size that is no whole multiple: the picture fills its height, sharply.
    start_xvfb 2048x1536x24
    start_pelgo
    send_keys 3 period period period 2 comma d 4
    headless_reference '3...2,d4'
    xdotool windowmove "$window" 0 0 windowsize "$window" 1000 700
    wait_window_size 1000x700
    wait_sharp "$work/sharp.png" "$work/ref/shots/key-0009.png"
    cp "$work/sharp.png" "${PELGO_SHARP_SHOT:-/dev/null}" 2>/dev/null || true
    # Smaller than the picture (only a window manager would refuse it): the whole picture, smaller.
    xdotool windowsize "$window" 480 400
    wait_window_size 480x400
    wait_sharp "$work/small.png" "$work/ref/shots/key-0009.png"
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    ;;
  whole_pixels_forced)
    # PELGO_INTEGER_SCALE=1 keeps to whole pixels in a window of any size: the largest whole
    # multiple, centred, every pixel exact.
    start_xvfb 2048x1536x24
    start_pelgo PELGO_INTEGER_SCALE=1
    send_keys 3 period period period 2 comma d 4
    headless_reference '3...2,d4'
    xdotool windowmove "$window" 0 0 windowsize "$window" 1400 1000
    wait_window_size 1400x1000
    whole_pixels=1 wait_sharp "$work/whole.png" "$work/ref/shots/key-0009.png"
    read -r px py pw ph < <(whole_pixels=1 picture_place 1400 1000)
    [ "$pw" = 1280 ] || fail "the picture is $pw pixels wide"
    convert "$work/whole.png" -crop "${pw}x$ph+$px+$py" +repage -sample 640x480 "$work/whole-1x.png"
    [ "$(compare -metric AE "$work/whole-1x.png" "$work/ref/shots/key-0009.png" null: 2>&1 || true)" = 0 ] ||
      fail "the whole-pixel picture differs from the headless snapshot"
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    ;;
  full_screen)
    # With a window manager on a 1280x800 screen: Alt+Enter fills the screen with the map,
    # sharply scaled and without the pointer; again, and the window and pointer are back. The
    # window manager keeps the window at least as large as the picture.
    start_xvfb 1280x800x24
    start_wm() {
      openbox --sm-disable >"$work/wm.log" 2>&1 &
      wm_pid=$!
    }
    start_wm
    trap 'kill "$wm_pid" 2>/dev/null || true; cleanup' EXIT
    # The window manager is running once it has marked the root window as managed; one that
    # could not connect has ended, and is started again.
    wm_running() {
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
      kill -0 "$wm_pid" 2>/dev/null || start_wm
      return 1
    }
    poll_until wm_running || fail "the window manager did not start: $(cat "$work/wm.log")"
    start_pelgo
    headless_reference ""
    poll_until pointer_is visible || fail "no pointer in the window"
    send_keys alt+Return
    wait_window_size 1280x800
    poll_until pointer_is hidden || fail "the pointer shows in full screen"
    wait_sharp "$work/full.png" "$work/ref/shots/key-0001.png"
    send_keys alt+Return
    wait_window_size 640x480
    poll_until pointer_is visible || fail "no pointer after full screen"
    # Too narrow and a new height, in one request: once the height is taken, the request has
    # been dealt with, and the width must have been kept at the picture's.
    xdotool windowsize "$window" 320 600
    wait_window_size 640x600
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    ;;
  display_late)
    sleeps_to_retry() {
      pelgo_ended && fail "pelgo ended: $(cat "$work/stderr")"
      local call wchan
      read -r call _ <"/proc/$pelgo_pid/syscall" 2>/dev/null || call=""
      wchan=$(cat "/proc/$pelgo_pid/wchan" 2>/dev/null || true)
      # nanosleep and clock_nanosleep
      case "$(uname -m):$call" in
        x86_64:35 | x86_64:230 | aarch64:101 | aarch64:115) return 0 ;;
      esac
      [[ "$wchan" == *nanosleep* ]]
    }
    # The display's server is still starting when pelgo connects: it tries again and opens.
    for number in $(shuf -i 200-899 -n 20); do
      [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || break
    done
    (cd "$work/run" && exec env DISPLAY=":$number" SDL_AUDIODRIVER=dummy "$pelgo" >"$work/stdout" 2>"$work/stderr") &
    pelgo_pid=$!
    # Its first connection was refused once its window thread (the main thread) sleeps before
    # the next try. It is held there while the server starts, so that its tries do not run out
    # however long the server takes.
    poll_until sleeps_to_retry || fail "pelgo did not wait for the display: $(cat "$work/stderr")"
    kill -STOP "$pelgo_pid"
    Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_xvfb
    kill -CONT "$pelgo_pid"
    find_window
    send_keys 3 d Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    check_saved_as '3d'
    ;;
  quiet_and_light)
    # The sound device SDL would pick by itself (none here: the sound library then complains on
    # standard error unless kept quiet), a search with beeps, and then: nothing on standard
    # error, no OpenGL library loaded and no pool of rasteriser threads (the search, with one
    # thread, adds none of its own).
    start_xvfb 1280x1024x24
    audio_driver="" start_pelgo PELGO_THREADS=1
    headless_reference '1o2'
    # The run of route 1 (10 addresses) ends by itself after its beeps; the window then shows
    # the screen of the next key read, and after "2" the one after it.
    send_keys 1 o
    screen_equals "$work/ref/shots/key-0003.png" || fail "the run did not end"
    send_keys 2
    screen_equals "$work/ref/shots/key-0004.png" || fail "the key after the run did not arrive"
    threads=$(ls "/proc/$pelgo_pid/task" | wc -l)
    gl=$(grep -c -E 'libGL|libLLVM|_dri\.so|libEGL' "/proc/$pelgo_pid/maps" || true)
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    [ -s "$work/stderr" ] && fail "stderr: $(cat "$work/stderr")"
    [ "$gl" = 0 ] || fail "$gl OpenGL mappings"
    [ "$threads" -le 4 ] || fail "$threads threads"
    echo "threads: $threads"
    ;;
  beep_modes)
    # Whether the beeps hold the search, sound without holding it, or are off: the same screen
    # after a run to its end, and the same saved routes, as pelgo-headless.
    headless_reference '1o'
    start_xvfb 1280x1024x24
    for beeps in wait nowait off; do
      cp "$examples/pelgo.in" "$work/run/pelgo.in"
      rm -f "$work/run/pelgo.out"
      start_pelgo PELGO_BEEPS=$beeps
      send_keys 1 o
      screen_equals "$work/ref/shots/key-0003.png" ||
        fail "$beeps: the window after the run differs from the headless snapshot"
      send_keys Escape
      wait_pelgo
      [ "$status" = 0 ] || fail "$beeps: status $status: $(cat "$work/stderr")"
      [ -s "$work/stderr" ] && fail "$beeps: stderr: $(cat "$work/stderr")"
      cmp "$work/run/pelgo.out" "$work/ref/pelgo.out" || fail "$beeps: pelgo.out differs"
    done
    ;;
  status_changes)
    # A search shows its step count changing as it goes: ten different counts read off the
    # window one after another, each larger than the last, then a key stops it. The run (the
    # sample's route 4 on one search thread) is far longer than the test.
    start_xvfb 1280x1024x24
    start_pelgo PELGO_THREADS=1
    send_keys 4
    wait_status "$work/edit.png" ffff55 || fail "no \"edit\" before the run"
    "$probe" status "$window" 120 >"$work/readings" &
    probe_pid=$!
    # The probe has read the field once before the run starts.
    poll_until test -s "$work/readings" || fail "the probe read nothing"
    send_keys o
    ten_counts() { [ "$(grep -c -E ' [0-9]+$' "$work/readings")" -ge 10 ]; }
    poll_until ten_counts || fail "the status field showed only: $(cat "$work/readings")"
    kill "$probe_pid"
    wait "$probe_pid" || true
    awk '$2 ~ /^[0-9]+$/ { if ($2 + 0 <= last) bad = 1; last = $2 + 0 } END { exit bad }' "$work/readings" ||
      fail "step counts not increasing: $(cat "$work/readings")"
    send_keys x
    wait_status "$work/after.png" ffff55 000000 || fail "no \"edit\" after the key stopped the run"
    send_keys Escape
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    check_reordered 4
    ;;
  signal_masks)
    # During a search, with the search's workers and the sound library's thread running: one
    # thread takes the signals from outside, the program's (not the first, the window's); every
    # other thread blocks them all, the real-time ones too.
    start_xvfb 1280x1024x24
    start_pelgo PELGO_THREADS=3
    send_keys 4 o
    wait_status "$work/running.png" 000000 ffff55 || fail "the search did not start"
    # The window, the program and two workers, and the sound thread once the first record beeps.
    deadline=$((SECONDS + 30))
    until [ "$(ls "/proc/$pelgo_pid/task" | wc -l)" -ge 5 ]; do
      [ "$SECONDS" -lt "$deadline" ] || fail "threads: $(cat /proc/"$pelgo_pid"/task/*/comm | tr '\n' ' ')"
      sleep 0.05
    done
    outside=0 handled=0
    for s in 1 2 3 10 12 13 14 15 17 $(seq 34 64); do outside=$((outside | 1 << (s - 1))); done
    for s in 1 2 10 14 15; do handled=$((handled | 1 << (s - 1))); done
    # Reads the threads' masks into $report, and says in $wrong what is wrong with them (empty:
    # nothing).
    read_masks() {
      local task tid blocked takers=()
      report="" wrong=""
      for task in /proc/"$pelgo_pid"/task/*; do
        tid=${task##*/}
        blocked=$((16#$(awk '/^SigBlk:/ {print $2}' "$task/status")))
        report+="$tid $(cat "$task/comm") $(printf %016x "$blocked"); "
        if [ $((blocked & handled)) = 0 ]; then
          takers+=("$tid")
        elif [ $((blocked & outside)) != "$outside" ]; then
          wrong="thread $tid takes some signals from outside"
        fi
      done
      [ -z "$wrong" ] || return 1
      if [ "${#takers[@]}" != 1 ]; then
        wrong="${#takers[@]} threads take the signals"
      elif [ "${takers[0]}" = "$pelgo_pid" ]; then
        wrong="the window thread takes the signals"
      fi
      [ -z "$wrong" ]
    }
    # While a thread is being made, the C library blocks every signal of the thread making it for
    # a moment: the masks are read until they are as they should be, or the patience runs out.
    poll_until read_masks || fail "$wrong: $report"
    echo "threads: $report"
    kill -TERM "$pelgo_pid"
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    check_reordered 4
    ;;
  sigterm_editor | sighup_editor | sigterm_search | sighup_search | sigterm_save | sighup_save)
    # SIGTERM and SIGHUP act like closing the window: the routes are saved, a running search
    # stops first and keeps its best order, and a save under way is finished.
    signal=${case_name%_*} moment=${case_name#*_}
    signal=${signal#sig}
    start_xvfb 1280x1024x24
    if [ "$moment" = save ]; then
      [ -n "$fault_shim" ] || fail "the fault shim is needed"
      # The save's first write waits at the gate until the process holding it open (a sleep
      # that the test ends) ends.
      mkfifo "$work/gate"
      start_pelgo "LD_PRELOAD=$fault_shim" PELGO_FAULT=write:pelgo.out.:0 \
        "PELGO_FAULT_GATE=$work/gate" "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
      sleep 600 >"$work/gate" &
      gate_pid=$!
    else
      start_pelgo
    fi
    if [ "$moment" = search ]; then
      send_keys 4 o
      wait_status "$work/running.png" 000000 ffff55 || fail "the search did not start"
      kill -0 "$pelgo_pid" || fail "the search ended early"
    else
      headless_reference '3d'
      send_keys 3 d
      screen_equals "$work/ref/shots/key-0003.png" || fail "the keys did not arrive"
    fi
    if [ "$moment" = save ]; then
      send_keys Escape
      poll_until compgen -G "$work/run/pelgo.out.*" >/dev/null || fail "the save did not begin"
    fi
    kill -"${signal^^}" "$pelgo_pid"
    if [ "$moment" = save ]; then kill "$gate_pid"; gate_pid=""; fi
    wait_pelgo
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/stderr")"
    if [ "$moment" = search ]; then
      check_reordered 4
    else
      cmp "$work/run/pelgo.out" "$work/ref/pelgo.out" || fail "the edited routes were not saved"
    fi
    compgen -G "$work/run/pelgo.out.*" >/dev/null && fail "a temporary file was left: $(ls "$work/run")"
    ;;
  *) fail "unknown case" ;;
esac
echo "ok ($case_name)"
