#!/usr/bin/env bash
# Builds pelgo and runs every test: the normal build, then the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the search's tests with several threads
# under ThreadSanitizer; in between, each fuzz target runs for a bounded time
# (PELGO_FUZZ_SECONDS, default 60; 0 skips fuzzing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
fuzz_seconds=${PELGO_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
  bash "$root/scripts/fuzz.sh" "$fuzz_seconds"
fi
cmake -S "$root" -B "$root/build-asan" -G Ninja -DPELGO_SANITIZE=ON -DPELGO_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -LE 'window|bench'
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DPELGO_TSAN=ON -DPELGO_BUILD_BENCH=OFF \
      -DPELGO_BUILD_SDL=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target pelgo_unit_tests
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir "$root/build-tsan" --output-on-failure -j 3 --timeout 1500 \
        -R 'SearchDifferential|SearchDeep'
