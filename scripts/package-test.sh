#!/usr/bin/env bash
# The installed pelgo, from an existing build: `cmake --install` into a scratch DESTDIR (the
# files, the desktop entry and the AppStream metadata validated, the icons' sizes, the programs'
# --help and --version), then the Debian package made by CPack installed with dpkg, started the
# way the menu starts it (its entry's Exec line, a scratch home, a real window under Xvfb, Escape),
# and removed again. Needs root (or sudo) for dpkg, and a machine without a pelgo package.
# usage: package-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
id=org.pelgo.pelgo
work=$(mktemp -d)
xvfb_pid="" pelgo_pid="" installed=""
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
cleanup() {
  [ -n "$pelgo_pid" ] && kill "$pelgo_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$installed" ] && "${as_root[@]}" dpkg -r pelgo >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# dpkg's word for the package: "installed", "not-installed" (also when dpkg has never heard of
# it, or forgot it after a removal), "config-files", or a state between them.
package_state() {
  local status
  status=$(dpkg-query -W -f='${Status}' pelgo 2>/dev/null) || status="unknown ok not-installed"
  echo "${status##* }"
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

echo "-- cmake --install into a scratch DESTDIR"
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
expected="/usr/bin/pelgo
/usr/bin/pelgo-data
/usr/bin/pelgo-headless
/usr/share/applications/$id.desktop
/usr/share/icons/hicolor/128x128/apps/$id.png
/usr/share/icons/hicolor/256x256/apps/$id.png
/usr/share/icons/hicolor/48x48/apps/$id.png
/usr/share/icons/hicolor/scalable/apps/$id.svg
/usr/share/man/man1/pelgo-data.1.gz
/usr/share/man/man1/pelgo-headless.1.gz
/usr/share/man/man1/pelgo.1.gz
/usr/share/metainfo/$id.metainfo.xml
/usr/share/pelgo/examples/pelgo.dat
/usr/share/pelgo/examples/pelgo.in"
files=$(cd "$work/root" && find . -type f | sed 's/^\.//' | LC_ALL=C sort)
[ "$files" = "$expected" ] || fail "installed files differ: $(diff <(echo "$expected") <(echo "$files"))"
desktop-file-validate "$work/root/usr/share/applications/$id.desktop" || fail "desktop entry"
echo "desktop-file-validate: no complaints"
appstreamcli validate --no-net --strict --pedantic "$work/root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "AppStream metadata"
for size in 48 128 256; do
  identify -format '%m %wx%h\n' "$work/root/usr/share/icons/hicolor/${size}x$size/apps/$id.png" |
    grep -qx "PNG ${size}x$size" || fail "the ${size}x$size icon is not a PNG of that size"
done
for program in pelgo pelgo-headless pelgo-data; do
  for option in --help --version; do
    # An empty directory: a program that went on to its work would stop for a missing file.
    out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/$program" "$option") ||
      fail "$program $option: status $?"
    case $option in
      --version) [ "$out" = "$program $version" ] || fail "$program --version says '$out'" ;;
      --help) grep -q "^usage: $program " <<<"$out" || fail "$program --help: '$out'" ;;
    esac
  done
  zcat "$work/root/usr/share/man/man1/$program.1.gz" | grep -q -- '\\-\\-version' ||
    fail "the manual page of $program does not say --version"
done

echo "-- cpack -G DEB"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/pelgo_*.deb)
dpkg-deb --field "$deb" Package Version Depends
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version"
packaged=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's/^\.//' | LC_ALL=C sort)
[ "$packaged" = "$expected" ] ||
  fail "packaged files differ: $(diff <(echo "$expected") <(echo "$packaged"))"

echo "-- dpkg -i"
case $(package_state) in
  not-installed | config-files) ;;
  *) fail "a pelgo package is on this machine already ($(package_state)); remove it (dpkg -r pelgo) first" ;;
esac
# Removed at the end however dpkg -i ends: a package left half installed would stop the next run.
installed=yes
"${as_root[@]}" dpkg -i "$deb" >/dev/null
[ "$(package_state)" = installed ] || fail "not installed: $(package_state)"
while read -r file; do
  [ -f "$file" ] || fail "$file is not installed"
done <<<"$(dpkg -L pelgo | grep -E '/(bin|applications|metainfo|apps|examples)/.+')"
[ "$(env -i PATH=/usr/bin:/bin pelgo --version)" = "pelgo $version" ] || fail "/usr/bin/pelgo"

echo "-- the menu's start: the entry's Exec line in a scratch home, a window, Escape"
exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$id.desktop")
mkdir "$work/home" "$work/started-in"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -1 "$work/display")"
(cd "$work/started-in" && exec env -i HOME="$work/home" PATH=/usr/bin:/bin DISPLAY="$display" \
  SDL_AUDIODRIVER=dummy sh -c "exec $exec_line" >"$work/stdout" 2>"$work/stderr") &
pelgo_pid=$!
window=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --name '^pelgo' | head -1) ||
  fail "no window: $(cat "$work/stderr")"
for tries in $(seq 50); do
  DISPLAY=$display xdotool windowfocus --sync "$window" 2>/dev/null && break
  [ "$tries" = 50 ] && fail "cannot focus the window"
  sleep 0.1
done
DISPLAY=$display xdotool key 2 d Escape
for _ in $(seq 100); do kill -0 "$pelgo_pid" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$pelgo_pid" || status=$?
pelgo_pid=""
[ "$status" = 0 ] || fail "pelgo from the menu: status $status: $(cat "$work/stderr")"
folder="$work/home/.local/share/pelgo"
[ "$(ls "$folder")" = "$(printf 'pelgo.dat\npelgo.in\npelgo.out')" ] || fail "folder: $(ls "$folder")"
cmp -s "$folder/pelgo.in" /usr/share/pelgo/examples/pelgo.in || fail "not seeded with the examples"
cmp -s "$folder/pelgo.out" "$folder/pelgo.in" && fail "the keys 2 d changed nothing"
[ -z "$(ls "$work/started-in")" ] || fail "files made where it was started: $(ls "$work/started-in")"

echo "-- dpkg -r"
"${as_root[@]}" dpkg -r pelgo >/dev/null
installed=""
case $(package_state) in
  not-installed | config-files) ;;
  *) fail "still on the machine after dpkg -r: $(package_state)" ;;
esac
for file in $expected; do
  [ -e "$file" ] && fail "$file is left after dpkg -r"
done
echo "PASS: pelgo $version installs, validates, starts from the menu and removes cleanly"
