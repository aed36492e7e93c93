// The SDL host as the program sees it: the key test (called for every search candidate), handing
// over a picture, an editor pass, and the time from handing a picture over to the window
// showing it (read back from the X server). Run with a display, e.g. under Xvfb; the benchmarks
// run on the program thread while the main thread serves the window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "data/address_map.h"
#include "data/route_set.h"
#include "platform/host.h"
#include "platform/picture_fit.h"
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

// What a search pays for each picture it hands over: the copy and the exchange.
void BM_HandOverPicture(benchmark::State& state) {
  if (!OpenWindowOnSampleData(state)) return;
  static ScreenPixels screen;
  for (auto _ : state) {
    screen[0][0] = static_cast<uint8_t>(screen[0][0] + 1);
    HostShowScreen(screen);
  }
}
BENCHMARK(BM_HandOverPicture)->Unit(benchmark::kMicrosecond);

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

double NowSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// pelgo's window among the top-level windows (or their children, under a window manager).
Window FindWindow(Display* display, Window under) {
  char* name = nullptr;
  if (XFetchName(display, under, &name) && name != nullptr) {
    bool found = std::strncmp(name, "pelgo", 5) == 0;
    XFree(name);
    if (found) return under;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) found = FindWindow(display, children[i]);
  if (children != nullptr) XFree(children);
  return found;
}

// From handing a picture over until the X server has it in the window: a block of the picture
// changes colour each time, and the window's pixel there is read back until it has changed.
// Each picture follows the last one's present at once, so it waits for the whole next frame:
// the longest wait there is.
void BM_PictureToWindow(benchmark::State& state) {
  if (!OpenWindowOnSampleData(state)) return;
  static Display* display = XOpenDisplay(nullptr);
  Window window = display != nullptr ? FindWindow(display, DefaultRootWindow(display)) : 0;
  if (window == 0) {
    state.SkipWithError("cannot find the window");
    return;
  }
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  PictureFit fit = FitPicture(attributes.width, attributes.height, false);
  const int x = fit.X + 8 * fit.Width / kScreenWidth, y = fit.Y + 8 * fit.Height / kScreenHeight;
  DrawMap();
  int colour = 0;
  double longest = 0;
  for (auto _ : state) {
    colour = colour == 15 ? 1 : colour + 1;
    SetFillSolid(colour);
    FillRect(0, 0, 15, 15);
    const unsigned long want = kPalette[colour];
    const double start = NowSeconds();
    ShowScreen();
    for (;;) {
      XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
      unsigned long pixel = image != nullptr ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
      if (image != nullptr) XDestroyImage(image);
      if (pixel == want) break;
      if (NowSeconds() - start > 2) {
        state.SkipWithError("the window did not show the picture");
        return;
      }
    }
    const double took = NowSeconds() - start;
    if (took > longest) longest = took;
    state.SetIterationTime(took);
  }
  state.counters["longest_ms"] = longest * 1000;
}
BENCHMARK(BM_PictureToWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace pelgo

namespace {
int Argc;
char** Argv;
}  // namespace

int main(int argc, char** argv) {
  Argc = argc;
  Argv = argv;
  pelgo::HostRun([] {
    benchmark::Initialize(&Argc, Argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pelgo::HostExit(0);
  });
}
