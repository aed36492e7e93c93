#!/usr/bin/env bash
# Builds pelgo and starts it on a copy of the sample data (the shipped files stay as they are).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target pelgo pelgo-headless
work="$root/run"
mkdir -p "$work"
cp "$root/examples/pelgo.dat" "$root/examples/pelgo.in" "$work/"
cd "$work"
echo "Running in $work; the routes are saved to $work/pelgo.out"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/pelgo"
else
  echo "No display: running the scripted runner instead (keys: ${PELGO_KEYS:-none})"
  exec "$root/build/pelgo-headless" --keys "${PELGO_KEYS:-}" --snapshots "$work/snapshots"
fi
