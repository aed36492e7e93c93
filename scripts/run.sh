#!/usr/bin/env bash
# Builds pelgo and starts it in run/: on a copy of the sample data the first time (the shipped
# files stay as they are), and from the routes the last run saved every time after that.
# PELGO_BUILD_DIR names an existing build to use instead of installing and building.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${PELGO_BUILD_DIR:-}" ]; then
  build=$(cd "$PELGO_BUILD_DIR" && pwd)
else
  build="$root/build"
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target pelgo pelgo-headless pelgo-data
fi
work="$root/run"
mkdir -p "$work"
if [ ! -e "$work/pelgo.dat" ] && [ ! -e "$work/pelgo.in" ]; then
  cp "$root/examples/pelgo.dat" "$root/examples/pelgo.in" "$work/"
  echo "Copied the sample data into $work"
elif [ ! -e "$work/pelgo.dat" ] || { [ ! -e "$work/pelgo.in" ] && [ ! -e "$work/pelgo.out" ]; }; then
  echo "$work has only one of pelgo.dat and pelgo.in: put the other one there, or remove $work to start again from the samples" >&2
  exit 1
elif [ -e "$work/pelgo.out" ]; then
  # Go on from the last run's routes; the routes it started from are kept under a new name.
  backup=""
  if [ -e "$work/pelgo.in" ]; then
    n=1
    while [ -e "$work/pelgo.in.$n" ]; do n=$((n + 1)); done
    backup="$work/pelgo.in.$n"
    mv "$work/pelgo.in" "$backup"
  fi
  mv "$work/pelgo.out" "$work/pelgo.in"
  echo "Starting from the routes the last run saved (pelgo.out is now pelgo.in${backup:+; the old pelgo.in is $(basename "$backup")})"
fi
cd "$work"
echo "Running in $work; the routes are saved to $work/pelgo.out"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/pelgo"
else
  echo "No display: running the scripted runner instead (keys: ${PELGO_KEYS:-none})"
  exec "$build/pelgo-headless" --keys "${PELGO_KEYS:-}" --snapshots "$work/snapshots"
fi
