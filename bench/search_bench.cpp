// Search steps per second of the product and of the plain reference, on the same routes of one
// fixed map, each run stopped by a key at the same step. The stop lies well past the early
// records (each a full redraw), as in a user's long search; only the search itself is timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

#include "optimiser/search.h"
#include "reference_search.h"

namespace pelgo {
namespace {

const char* const kStopKeys = "{step=200000}x";

// 120 addresses from a fixed linear congruential sequence; the route takes the first n in
// that (poor) order.
std::vector<search_fixture::PlacedPoint> FixedMap() {
  std::vector<search_fixture::PlacedPoint> map = {{0, 320, 250}};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int16_t>((seed >> 16) % range);
  };
  for (PointId a = 1; a <= kAddressCount; ++a) {
    int16_t x = static_cast<int16_t>(next(600) + 20);
    int16_t y = static_cast<int16_t>(next(440) + 40);
    map.push_back({a, x, y});
  }
  return map;
}

void SetUp(int n) {
  static const std::vector<search_fixture::PlacedPoint> map = FixedMap();
  std::vector<PointId> order;
  for (int a = 1; a <= n; ++a) order.push_back(static_cast<PointId>(a));
  search_fixture::SetUpRun(map.data(), static_cast<int>(map.size()), 1, order.data(), n);
  search_fixture::SetKeys(kStopKeys);
}

int32_t RunReference() {
  reference::RefOptimiseRoute(1);
  return reference::RefState.NodeCount;
}

int32_t RunProduct() {
  OptimiseRoute(1);
  return SearchState.NodeCount;
}

int32_t ReferenceSteps(int n) {
  static std::map<int, int32_t> steps;
  auto it = steps.find(n);
  if (it == steps.end()) {
    SetUp(n);
    it = steps.emplace(n, RunReference()).first;
  }
  return it->second;
}

template <int32_t (*Run)()>
void BM_Search(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  int32_t expected = ReferenceSteps(n);
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SetUp(n);
    state.ResumeTiming();
    int32_t got = Run();
    if (got != expected) {
      state.SkipWithError("step count differs from the reference");
      break;
    }
    steps += got;
  }
  state.SetItemsProcessed(steps);
  state.counters["steps_per_run"] = static_cast<double>(expected);
}

BENCHMARK(BM_Search<RunProduct>)->Name("Product")->Arg(16)->Arg(20)->Arg(24);
BENCHMARK(BM_Search<RunReference>)->Name("Reference")->Arg(16)->Arg(20)->Arg(24);

}  // namespace
}  // namespace pelgo
