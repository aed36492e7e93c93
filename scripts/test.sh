#!/usr/bin/env bash
# Builds pelgo and runs every test: the format check, the normal build (g++) with every test,
# the installed files and the Debian package of that build (installed with dpkg, started as the
# desktop menu starts it, and removed again), a clang build with the tests that need no window, each fuzz target for a bounded time
# (PELGO_FUZZ_SECONDS, default 60; 0 skips fuzzing), the tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the search's tests with several threads under
# ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)

echo "== format"
(cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror)

echo "== g++"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

echo "== package"
bash "$root/scripts/package-test.sh" "$root/build"

echo "== clang"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-clang" -G Ninja -DPELGO_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$root/build-clang" -j "$jobs"
ctest --test-dir "$root/build-clang" --output-on-failure -j "$jobs" -LE window

fuzz_seconds=${PELGO_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzz"
  bash "$root/scripts/fuzz.sh" "$fuzz_seconds"
fi

echo "== ASan+UBSan"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DPELGO_SANITIZE=ON -DPELGO_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -LE window

echo "== ThreadSanitizer"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DPELGO_TSAN=ON -DPELGO_BUILD_BENCH=OFF \
      -DPELGO_BUILD_SDL=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target pelgo_unit_tests
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir "$root/build-tsan" --output-on-failure -j 3 --timeout 1500 \
        -R 'SearchDifferential|SearchDeep'
