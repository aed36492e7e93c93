// The SDL host's hot spots: the key test (called for every search candidate) and one editor
// pass (full redraw of the sample map, then present). Run with a display, e.g. under Xvfb.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "data/address_map.h"
#include "data/route_set.h"
#include "platform/host.h"
#include "screen/display.h"
#include "screen/graphics.h"
#include "screen/map_view.h"

namespace pelgo {
namespace {

bool OpenWindowOnSampleData(benchmark::State& state) {
  static bool loaded = false;
  if (!loaded) {
    if (chdir(PELGO_EXAMPLES_DIR) != 0) {
      state.SkipWithError("no sample data");
      return false;
    }
    HostStart();
    LoadAddressMap();
    ComputeDistances();
    InitColours();
    LoadRoutes();
    loaded = true;
  }
  if (!Graphics.Open) OpenGraphics();
  if (!Graphics.Open) {
    state.SkipWithError(HostScreenError());
    return false;
  }
  return true;
}

void BM_KeyTest(benchmark::State& state) {
  if (!OpenWindowOnSampleData(state)) return;
  DrawMap();
  ShowScreen();
  for (auto _ : state) benchmark::DoNotOptimize(HostKeyWaiting());
}
BENCHMARK(BM_KeyTest);

// The key test while the screen keeps changing, as during a search: a new picture whenever the
// host wants one (at most 60 a second).
void BM_KeyTestWhileDrawing(benchmark::State& state) {
  if (!OpenWindowOnSampleData(state)) return;
  int32_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HostKeyWaiting());
    if (HostWantsScreen()) {
      PutPixel(0, 0, ++n & 15);
      ShowScreen();
    }
  }
}
BENCHMARK(BM_KeyTestWhileDrawing);

void BM_EditorPassWithPresent(benchmark::State& state) {
  if (!OpenWindowOnSampleData(state)) return;
  for (auto _ : state) {
    DrawMap();
    SetColour(14);
    DrawText(520, 470, "edit");
    ShowScreen();
  }
}
BENCHMARK(BM_EditorPassWithPresent)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelgo
