#!/usr/bin/env bash
# scripts/run.sh twice without a display, on a copy of the scripts and samples and an existing
# build: the first run starts from the samples, the second from the routes the first saved.
# Usage: run_script_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cp -r "$source_dir/scripts" "$source_dir/examples" "$root/"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY PELGO_BUILD_DIR="$build_dir" PELGO_KEYS="$1" bash "$root/scripts/run.sh"; }

first=$(run '2d')
echo "$first"
grep -qx "Copied the sample data into $root/run" <<<"$first" || fail "first run did not copy the samples"
cmp -s "$root/run/pelgo.in" "$root/examples/pelgo.in" || fail "first run does not start from the samples"
[ -f "$root/run/pelgo.out" ] || fail "first run saved nothing"
cmp -s "$root/run/pelgo.out" "$root/examples/pelgo.in" && fail "the edit '2d' changed nothing"
cp "$root/run/pelgo.out" "$root/saved-1"

second=$(run '')
echo "$second"
grep -qx "Starting from the routes the last run saved (pelgo.out is now pelgo.in; the old pelgo.in is pelgo.in.1)" <<<"$second" ||
  fail "second run did not say it goes on from the saved routes"
cmp -s "$root/run/pelgo.in" "$root/saved-1" || fail "second run does not start from the first's routes"
cmp -s "$root/run/pelgo.in.1" "$root/examples/pelgo.in" || fail "the old pelgo.in was not kept"
cmp -s "$root/run/pelgo.out" "$root/saved-1" || fail "second run (no keys) changed the routes"
cmp -s "$root/run/pelgo.dat" "$root/examples/pelgo.dat" || fail "pelgo.dat changed"

third=$(run '2d')
grep -q "the old pelgo.in is pelgo.in.2)" <<<"$third" || fail "third run overwrote a backup: $third"
cmp -s "$root/run/pelgo.in.1" "$root/examples/pelgo.in" || fail "the first backup changed"
cmp -s "$root/run/pelgo.in.2" "$root/saved-1" || fail "the second backup is not the first run's routes"
cmp -s "$root/examples/pelgo.in" "$source_dir/examples/pelgo.in" || fail "the samples changed"
echo "PASS"
