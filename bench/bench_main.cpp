// The benchmarks' main: Google Benchmark's own, for pelgo_bench.
#include <benchmark/benchmark.h>
BENCHMARK_MAIN();
