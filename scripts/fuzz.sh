#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each one for a bounded time over a
# scratch copy of its seed corpus. Fails on any finding; the crashing input is left in the
# scratch directory and named in the output.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz"
targets=(number_reader map_file route_file csv_import)

"$root/scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DPELGO_FUZZ=ON -DPELGO_SANITIZE=ON \
  -DPELGO_BUILD_SDL=OFF -DPELGO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pelgo-fuzz-run.XXXXXX")
echo "Scratch corpora and findings: $scratch"
failed=()
for target in "${targets[@]}"; do
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/findings"
  cp "$root/tests/fuzz/corpus/$target/"* "$work/corpus/"
  echo "== fuzz_$target for ${seconds}s"
  if ! (cd "$work" && ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/tests/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=8192 -artifact_prefix="$work/findings/" -print_final_stats=1 \
        "$work/corpus" >"$work/log.txt" 2>&1); then
    failed+=("$target")
    tail -n 60 "$work/log.txt"
    echo "fuzz_$target FOUND A FAULT; inputs in $work/findings:"
    ls -l "$work/findings"
  else
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/log.txt" || true
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing found nothing in ${seconds}s per target"
rm -rf "$scratch"
