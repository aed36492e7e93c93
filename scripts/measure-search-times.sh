#!/usr/bin/env bash
# Times the search ("o") on routes of 10 to 45 addresses: the first N addresses of the sample's
# route 4 (45 addresses), searched to the end by pelgo-headless. Prints one line per size:
# addresses, seconds from start to exit, beeps, steps of the last beep.
# Usage: scripts/measure-search-times.sh [BUILD_DIR] [SIZES...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 20 25 30 40 45)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/pelgo.dat" "$work/"
# The sample's numbers, one per element (the files end lines with CR LF).
mapfile -t numbers < <(tr -d '\r' <"$root/examples/pelgo.in")
printf '%-10s %10s %6s %12s\n' addresses seconds beeps steps
for n in "${sizes[@]}"; do
  # Routes 1 to 3 as in the sample, route 4 cut to its first n addresses.
  out=() i=0
  for r in 1 2 3 4; do
    count=${numbers[i]}
    keep=$count
    [ "$r" -eq 4 ] && keep=$n
    out+=("$keep")
    out+=("${numbers[@]:i+1:keep}")
    i=$((i + 1 + count))
  done
  printf '%s\r\n' "${out[@]}" >"$work/pelgo.in"
  start=$(date +%s.%N)
  (cd "$work" && "$build/pelgo-headless" --keys '4o' --log log.jsonl)
  end=$(date +%s.%N)
  beeps=$(grep -c '"beep"' "$work/log.jsonl" || true)
  steps=$(grep '"beep"' "$work/log.jsonl" | tail -1 | sed -n 's/.*"steps": *\([0-9]*\).*/\1/p')
  printf '%-10s %10.2f %6s %12s\n' "$n" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$beeps" "${steps:-?}"
done
