// The product's run against the plain reference on random routes: the same steps, the same
// recorded orders in the same sequence, the same beeps, and the same screen at every record
// and at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "optimiser/search.h"
#include "platform/headless.h"
#include "reference_search.h"
#include "screen/graphics.h"
#include "screen/map_view.h"
#include "screen/overlay.h"

namespace pelgo {
namespace {

struct Outcome {
  int32_t Steps;
  std::vector<std::vector<PointId>> Records;  // order and Len at each record
  std::vector<uint64_t> RecordScreens;        // the screen as shown at each record
  std::vector<long> Beeps;
  std::vector<PointId> Final;
  uint64_t FinalScreen;
  uint8_t Colour;
};

Outcome* current = nullptr;
bool compose = false;  // product: the screen is framebuffer + overlay

uint64_t Hash(const ScreenPixels& px) {
  uint64_t h = 1469598103934665603ull;
  const uint8_t* p = &px[0][0];
  for (size_t k = 0; k < sizeof(ScreenPixels); ++k) h = (h ^ p[k]) * 1099511628211ull;
  return h;
}

uint64_t ShownScreen() {
  static ScreenPixels shown;
  if (compose) {
    ComposeScreen(shown);
  } else {
    std::memcpy(shown, Framebuffer, sizeof shown);
  }
  return Hash(shown);
}

void LogRecord() {
  const Route& route = RouteSet[EditorCursor.CurrentRoute];
  std::vector<PointId> entry(route.Points + 1, route.Points + 1 + route.Count);
  entry.push_back(route.Len);
  current->Records.push_back(entry);
  current->RecordScreens.push_back(ShownScreen());
}

// A random map: a quarter of the maps on a coarse grid (ties, collinear points, same
// coordinates), some points off the screen; all four routes filled so greys cover other lines.
void SetUpRandomRun(std::mt19937& rng, int16_t& r, std::string& keys) {
  std::vector<search_fixture::PlacedPoint> map;
  bool coarse = rng() % 4 == 0;
  for (PointId a = 0; a <= kAddressCount; ++a) {
    int x = coarse ? static_cast<int>(rng() % 8) * 80 + 20 : static_cast<int>(rng() % 760) - 60;
    // Some points lie off the screen on every side.
    int y = coarse ? static_cast<int>(rng() % 8) * 60 + 30 : static_cast<int>(rng() % 600) - 40;
    map.push_back({a, static_cast<int16_t>(x), static_cast<int16_t>(y)});
  }
  if (rng() % 3 == 0) map[0] = {0, 560, 30};  // depot under the status field
  int n = 1 + static_cast<int>(rng() % 14);
  std::vector<PointId> order;
  for (int k = 0; k < n; ++k) order.push_back(static_cast<PointId>(1 + k * 7 % kAddressCount));
  std::shuffle(order.begin(), order.end(), rng);
  if (n > 2 && rng() % 6 == 0) order[rng() % n] = order[0];  // a repeated address
  r = static_cast<int16_t>(1 + rng() % 4);
  search_fixture::SetUpRun(map.data(), static_cast<int>(map.size()), r, order.data(), n);
  for (int16_t other = 1; other <= 4; ++other) {
    if (other == r) continue;
    Route& route = RouteSet[other];
    route.Count = 6;
    for (int p = 1; p <= 6; ++p) route.Points[p] = static_cast<PointId>(2 + p * 5 + other);
  }
  DrawMap();
  SetColour(15);
  DrawText(520, 470, "edit");
  keys.clear();
  if (rng() % 2 == 0) keys = "{step=" + std::to_string(1 + rng() % 200) + "}x";
}

void Finish(Outcome& out, int32_t steps) {
  out.Steps = steps;
  for (int b = 0; b < HeadlessBeepCount(); ++b) out.Beeps.push_back(HeadlessBeepSteps(b));
  const Route& route = RouteSet[EditorCursor.CurrentRoute];
  out.Final.assign(route.Points + 1, route.Points + 1 + route.Count);
  out.FinalScreen = ShownScreen();
  out.Colour = Graphics.Colour;
}

TEST(SearchDifferential, ProductMatchesReferenceOnRandomRoutes) {
  std::mt19937 rng(2024);
  static ScreenPixels start_screen;
  int with_records = 0, stopped = 0, with_redraws = 0;
  for (int trial = 0; trial < 400; ++trial) {
    int16_t r;
    std::string keys;
    SetUpRandomRun(rng, r, keys);
    RouteSet[0] = Route{};
    Route routes[kRouteCount + 1];
    std::memcpy(routes, RouteSet, sizeof routes);
    std::memcpy(start_screen, Framebuffer, sizeof start_screen);
    GraphicsData graphics = Graphics;

    Outcome product{}, reference{};
    HeadlessReset();
    ASSERT_TRUE(search_fixture::SetKeys(keys.c_str()));
    current = &product;
    compose = true;
    SearchRecordHook = LogRecord;
    OptimiseRoute(r);
    SearchRecordHook = nullptr;
    Finish(product, SearchState.NodeCount);
    compose = false;
    // After the run the framebuffer alone is the screen.
    EXPECT_EQ(Hash(Framebuffer), product.FinalScreen);

    std::memcpy(RouteSet, routes, sizeof routes);
    std::memcpy(Framebuffer, start_screen, sizeof start_screen);
    Graphics = graphics;
    ClearOverlay();
    HeadlessReset();
    ASSERT_TRUE(search_fixture::SetKeys(keys.c_str()));
    current = &reference;
    reference::RefRecordHook = LogRecord;
    reference::RefOptimiseRoute(r);
    reference::RefRecordHook = nullptr;
    Finish(reference, reference::RefState.NodeCount);

    SCOPED_TRACE(testing::Message() << "trial " << trial << " route " << r << " keys " << keys);
    ASSERT_EQ(product.Steps, reference.Steps);
    ASSERT_EQ(product.Records, reference.Records);
    ASSERT_EQ(product.RecordScreens, reference.RecordScreens);
    ASSERT_EQ(product.Beeps, reference.Beeps);
    ASSERT_EQ(product.Final, reference.Final);
    ASSERT_EQ(product.FinalScreen, reference.FinalScreen);
    ASSERT_EQ(product.Colour, reference.Colour);
    with_records += !product.Records.empty();
    with_redraws += product.Records.size() > 1;
    stopped += !keys.empty() && product.Steps >= 20;
  }
  HeadlessReset();
  // The random routes must exercise what is compared.
  EXPECT_GT(with_records, 100);
  EXPECT_GT(with_redraws, 20);
  EXPECT_GT(stopped, 20);
}

}  // namespace
}  // namespace pelgo
