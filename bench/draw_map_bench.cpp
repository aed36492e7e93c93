// The editor redraws the whole map on every key, and a search composes the screen up to 60
// times a second: both on a full map of 120 addresses spread over the four routes.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "data/address_map.h"
#include "data/route_set.h"
#include "screen/display.h"
#include "screen/graphics.h"
#include "screen/map_view.h"
#include "screen_fixtures.h"

namespace pelgo {
namespace {

void SetUpFullMap() {
  fixture::ResetMapState();
  uint32_t seed = 12345;
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int16_t>((seed >> 8) % static_cast<uint32_t>(range));
  };
  fixture::PlacePoint(0, 320, 260);
  for (PointId p = 1; p <= kAddressCount; ++p) fixture::PlacePoint(p, next(640), 21 + next(480));
  ComputeDistances();
  for (int r = 1; r <= kRouteCount; ++r) {
    RouteSet[r].Count = 30;
    for (int j = 1; j <= 30; ++j) RouteSet[r].Points[j] = static_cast<PointId>((r - 1) * 30 + j);
  }
}

void BM_DrawMap(benchmark::State& state) {
  SetUpFullMap();
  for (auto _ : state) {
    DrawMap();
    benchmark::DoNotOptimize(Framebuffer[0][0]);
  }
}
BENCHMARK(BM_DrawMap)->Unit(benchmark::kMicrosecond);

// The sample map and routes of examples/, read by the program's own loaders.
void BM_DrawMapOfTheSample(benchmark::State& state) {
  fixture::ResetMapState();
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(__FILE__).parent_path() / "../examples");
  LoadAddressMap();
  ComputeDistances();
  InitColours();
  LoadRoutes();
  std::filesystem::current_path(here);
  int on_routes = 0;
  for (int r = 1; r <= kRouteCount; ++r) on_routes += RouteSet[r].Count;
  state.counters["addresses_on_routes"] = on_routes;
  for (auto _ : state) {
    DrawMap();
    benchmark::DoNotOptimize(Framebuffer[0][0]);
  }
}
BENCHMARK(BM_DrawMapOfTheSample)->Unit(benchmark::kMicrosecond);

void BM_ComposeScreenWithFullPath(benchmark::State& state) {
  SetUpFullMap();
  DrawMap();
  static PointId path[kPointCount];
  for (int k = 0; k <= kAddressCount; ++k) path[k] = static_cast<PointId>(k);
  BeginProgress(path + 1, kAddressCount);
  ShowProgressPath(path, kAddressCount, 9);
  ShowProgressMarks(123456789);
  static ScreenPixels out;
  for (auto _ : state) {
    ComposeScreen(out);
    benchmark::DoNotOptimize(out[0][0]);
  }
  EndProgress();
}
BENCHMARK(BM_ComposeScreenWithFullPath)->Unit(benchmark::kMicrosecond);

// A line between far-off points costs what its visible part costs, not its length.
void BM_LineAcrossTheWholeCoordinateRange(benchmark::State& state) {
  OpenGraphics();
  for (auto _ : state) {
    DrawLine(-32767, -32767, 32767, 33267);
    DrawLine(-32767, 33267, 32767, -32767);
    benchmark::DoNotOptimize(Framebuffer[0][0]);
  }
}
BENCHMARK(BM_LineAcrossTheWholeCoordinateRange);

}  // namespace
}  // namespace pelgo
