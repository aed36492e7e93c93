// Optimisation runs on small maps whose outcome can be worked out by hand, checked on the
// product and on the plain reference alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "optimiser/search.h"
#include "optimiser/search_levels.h"
#include "platform/headless.h"
#include "reference_search.h"
#include "screen/display.h"
#include "screen/graphics.h"
#include "screen/keyboard.h"
#include "screen/map_view.h"
#include "screen_fixtures.h"

// Counts every allocation of the test binary while count_allocations is set.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
bool count_allocations = false;
long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (count_allocations) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace pelgo {
namespace {

using search_fixture::PlacedPoint;
using search_fixture::SetKeys;
using search_fixture::SetUpRun;

enum class Impl { kProduct, kReference };

std::vector<std::vector<PointId>> recorded;

void LogRecord() {
  const Route& route = RouteSet[EditorCursor.CurrentRoute];
  recorded.emplace_back(route.Points + 1, route.Points + 1 + route.Count);
}

// Runs the current route with either implementation; returns the step count.
int32_t RunWith(Impl impl) {
  recorded.clear();
  if (impl == Impl::kProduct) {
    RecordObserver = LogRecord;
    OptimiseRoute(EditorCursor.CurrentRoute);
    RecordObserver = nullptr;
    return SearchState.NodeCount;
  }
  reference::RefRecordHook = LogRecord;
  reference::RefOptimiseRoute(EditorCursor.CurrentRoute);
  reference::RefRecordHook = nullptr;
  return reference::RefState.NodeCount;
}

std::vector<PointId> RouteOrder(int r) {
  return std::vector<PointId>(RouteSet[r].Points + 1, RouteSet[r].Points + 1 + RouteSet[r].Count);
}

// The length the panel shows for route r, as the screen stands after a run: it changes only with
// a full redraw.
std::string PanelLength(int r) {
  static ScreenPixels shown;
  ComposeScreen(shown);
  return fixture::ReadText(shown, 520, 16 * r, 5, static_cast<uint8_t>(RouteSet[r].Colour));
}

// Depot (7, 10); 1 (1, 1), 2 (1, 8), 3 (1, 4), 4 (12, 11).
const PlacedPoint kSmallMap[] = {{0, 7, 10}, {1, 1, 1}, {2, 1, 8}, {3, 1, 4}, {4, 12, 11}};

class SearchRun : public ::testing::TestWithParam<Impl> {
 protected:
  void TearDown() override { HeadlessReset(); }
  void SetUpSmall(const std::vector<PointId>& order, int16_t r = 1) {
    SetUpRun(kSmallMap, 5, r, order.data(), static_cast<int>(order.size()));
  }
};

TEST_P(SearchRun, WorkedExampleRecordsOneOrderWithoutRedrawOrExtraBeep) {
  SetUpSmall({2, 4, 3, 1});
  ASSERT_EQ(RouteSet[1].Len, 43);
  EXPECT_EQ(RunWith(GetParam()), 9);
  // 4, 2, 3, 1 (length 27) is cut by the prefix test and never formed.
  EXPECT_EQ(recorded, (std::vector<std::vector<PointId>>{{2, 3, 1, 4}}));
  EXPECT_EQ(RouteOrder(1), (std::vector<PointId>{2, 3, 1, 4}));
  EXPECT_EQ(RouteSet[1].Len, 36);
  EXPECT_EQ(PanelLength(1), "   43") << "no full redraw";
  ASSERT_EQ(HeadlessBeepCount(), 1);
  EXPECT_EQ(HeadlessBeepSteps(0), 9);
}

TEST_P(SearchRun, RoutesWithNothingToGainStayAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<PlacedPoint> map;
    std::vector<PointId> order;
  };
  const std::vector<Case> cases = {
      {"one address", {{0, 7, 10}, {5, 100, 100}}, {5}},
      {"already shortest", {{0, 10, 50}, {1, 20, 50}, {2, 30, 50}, {3, 40, 50}}, {1, 2, 3}},
      {"same coordinates", {{0, 10, 50}, {1, 20, 60}, {2, 40, 90}, {3, 20, 60}}, {2, 1, 3}},
      {"repeated address", {{0, 10, 50}, {1, 20, 60}, {2, 40, 90}}, {2, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpRun(c.map.data(), static_cast<int>(c.map.size()), 2, c.order.data(),
             static_cast<int>(c.order.size()));
    int16_t len = RouteSet[2].Len;
    RunWith(GetParam());
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(RouteOrder(2), c.order);
    EXPECT_EQ(RouteSet[2].Len, len);
    EXPECT_EQ(HeadlessBeepCount(), 1);
  }
}

TEST_P(SearchRun, EmptyRouteTakesOneStepAndDrawsNothing) {
  SetUpSmall({});
  static ScreenPixels before;
  std::memcpy(before, Framebuffer, sizeof before);
  EXPECT_EQ(RunWith(GetParam()), 1);
  EXPECT_TRUE(recorded.empty());
  EXPECT_EQ(RouteSet[1].Count, 0);
  EXPECT_EQ(std::memcmp(before, Framebuffer, sizeof before), 0);
  EXPECT_EQ(HeadlessBeepCount(), 1);
}

// Depot (100, 100), candidate c (110, 110) first in the route, then b. When b lies in the closed
// rectangle of the depot and c, c is blocked at depth 0 and the run takes two steps; one unit
// outside, c is tried first and the run takes three. Either way b, c is recorded.
TEST_P(SearchRun, BoxIncludesEdgesAndCornersOnly) {
  struct Case {
    int16_t bx, by;
    int32_t steps;
  };
  const Case cases[] = {{105, 105, 2}, {100, 105, 2}, {110, 100, 2}, {100, 110, 2},
                        {99, 105, 3},  {111, 100, 3}, {100, 111, 3}, {105, 99, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "b at " << c.bx << "," << c.by);
    const PlacedPoint map[] = {{0, 100, 100}, {1, 110, 110}, {2, c.bx, c.by}};
    const PointId order[] = {1, 2};
    SetUpRun(map, 3, 1, order, 2);
    EXPECT_EQ(RunWith(GetParam()), c.steps);
    EXPECT_EQ(recorded, (std::vector<std::vector<PointId>>{{2, 1}}));
  }
}

TEST_P(SearchRun, KeyWaitingBeforeTheRunStopsItAtOnceAndIsDropped) {
  SetUpSmall({2, 4, 3, 1});
  ASSERT_TRUE(SetKeys("{step=0}o{step=0}x"));
  EXPECT_EQ(RunWith(GetParam()), 1);
  EXPECT_TRUE(recorded.empty());
  EXPECT_EQ(RouteOrder(1), (std::vector<PointId>{2, 4, 3, 1}));
  EXPECT_EQ(HeadlessBeepCount(), 1);
  EXPECT_EQ(HeadlessKeysRead(), 2);
  EXPECT_FALSE(KeyPressed());
}

// 2, 4, 1, 3 records three shorter orders: the first changes only the progress path, the
// second and third each redraw the whole screen and beep.
TEST_P(SearchRun, SecondAndLaterRecordsRedrawAndBeep) {
  SetUpSmall({2, 4, 1, 3});
  int32_t steps = RunWith(GetParam());
  ASSERT_EQ(recorded.size(), 3u);
  char want[256];
  EXPECT_EQ(PanelLength(1), FormatNumber(RouteLength(1), 5, want))
      << "the last record redrew the screen";
  ASSERT_EQ(HeadlessBeepCount(), 3);
  EXPECT_LT(HeadlessBeepSteps(0), HeadlessBeepSteps(1));
  EXPECT_EQ(HeadlessBeepSteps(2), steps);
  EXPECT_EQ(RouteOrder(1), recorded.back());
  EXPECT_EQ(RouteSet[1].Len, RouteLength(1));
}

// A route far from the status field, stopped at step 20: the field shows eight blanks and 20
// in the route's colour on dark grey.
TEST_P(SearchRun, StepCountShownAtTwentyInRouteColour) {
  const PlacedPoint map[] = {{0, 100, 300}, {1, 150, 320}, {2, 80, 200},  {3, 220, 250},
                             {4, 60, 380},  {5, 300, 300}, {6, 180, 420}, {7, 120, 260}};
  const PointId order[] = {5, 1, 6, 2, 7, 3, 4};
  for (int16_t r : {1, 4}) {
    SCOPED_TRACE(testing::Message() << "route " << r);
    SetUpRun(map, 8, r, order, 7);
    ASSERT_TRUE(SetKeys("{step=20}x"));
    EXPECT_EQ(RunWith(GetParam()), 20);
    uint8_t colour = static_cast<uint8_t>(RouteSet[r].Colour);
    static ScreenPixels shown;
    ComposeScreen(shown);
    const char* text = "        20";
    for (int y = 470; y <= 479; ++y) {
      for (int x = 520; x <= 639; ++x) {
        int ch = (x - 520) / 8;
        bool set = y < 478 && ch < 10 && (Glyph(text[ch])[y - 470] & (0x80 >> ((x - 520) % 8)));
        ASSERT_EQ(shown[y][x], set ? colour : 8) << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ProductAndReference, SearchRun,
                         ::testing::Values(Impl::kProduct, Impl::kReference), [](const auto& info) {
                           return std::string(info.param == Impl::kProduct ? "Product"
                                                                           : "Reference");
                         });

// Routes whose length passes 32767: the route's 16-bit Len has wrapped, but the search starts
// from the true length and finds the shorter orders.
TEST(SearchLong, RoutesLongerThanSixteenBitsAreImproved) {
  struct Case {
    const char* name;
    std::vector<PlacedPoint> map;
    std::vector<PointId> order, want;
    int32_t want_len;
  };
  const std::vector<Case> cases = {
      // 30000 + 20000 + 10000 = 60000, Len -5536; the best is 30000.
      {"best fits",
       {{0, 0, 0}, {1, 10000, 0}, {2, 20000, 0}, {3, 30000, 0}},
       {3, 1, 2},
       {1, 2, 3},
       30000},
      // Corners of a square: 32000 + 16000 + 32000 = 80000, Len 14464; the best is 48000.
      {"best is long too",
       {{0, 0, 0}, {1, 16000, 0}, {2, 16000, 16000}, {3, 0, 16000}},
       {2, 1, 3},
       {1, 2, 3},
       48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpRun(c.map.data(), static_cast<int>(c.map.size()), 1, c.order.data(),
             static_cast<int>(c.order.size()));
    OptimiseRoute(1);
    EXPECT_EQ(RouteOrder(1), c.want);
    EXPECT_EQ(RouteSet[1].Len, static_cast<int16_t>(c.want_len));
    HeadlessReset();
  }
}

// A run that reaches the step counter's largest value goes on with the wrapped count and
// still ends by itself, with no key waiting.
TEST(SearchLong, StepCounterWrapsAroundAndTheRunStillEnds) {
  const std::vector<PointId> order = {2, 4, 3, 1};
  static int32_t record_step;
  SetUpRun(kSmallMap, 5, 1, order.data(), 4);
  RecordObserver = [] { record_step = SearchState.NodeCount; };
  OptimiseRoute(1);
  const int32_t steps = SearchState.NodeCount;
  ASSERT_LE(record_step, steps - 2) << "the wrap must come before the run ends";
  HeadlessReset();

  SetUpRun(kSmallMap, 5, 1, order.data(), 4);
  RecordObserver = [] { SearchState.NodeCount = INT32_MAX - 1; };
  OptimiseRoute(1);
  RecordObserver = nullptr;
  EXPECT_EQ(SearchState.NodeCount, INT32_MIN + (steps - record_step - 2));
  EXPECT_EQ(RouteOrder(1), (std::vector<PointId>{2, 3, 1, 4}));
  EXPECT_EQ(HeadlessBeepCount(), 1);
  HeadlessReset();
}

// All 120 addresses in one route, a poor order: the search nests 120 levels deep to record,
// allocates nothing whatever its threads (they and what they use are allocated beforehand), and
// matches the reference up to the stop.
TEST(SearchDeep, HundredTwentyAddressesNestFullyWithoutAllocating) {
  std::vector<PlacedPoint> map = {{0, 320, 260}};
  std::vector<PointId> order;
  for (int a = 1; a <= 120; ++a) {
    map.push_back({static_cast<PointId>(a), static_cast<int16_t>((a * 37) % 600 + 20),
                   static_cast<int16_t>((a * 53) % 460 + 30)});
    order.push_back(static_cast<PointId>(a));
  }
  const char* stop = "{step=3000}x";
  SetUpRun(map.data(), 121, 3, order.data(), 120);
  ASSERT_TRUE(SetKeys(stop));
  reference::RefOptimiseRoute(3);
  EXPECT_EQ(reference::RefState.NodeCount, 3000);
  const std::vector<PointId> reference_order = RouteOrder(3);
  static ScreenPixels reference_screen;
  std::memcpy(reference_screen, Framebuffer, sizeof reference_screen);
  HeadlessReset();

  const SearchTuningData tuning = SearchTuning;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    SetSearchThreads(threads);
    SearchTuning = {0, 1, 0};  // hand out every subtree
    SetUpRun(map.data(), 121, 3, order.data(), 120);
    int16_t start_len = RouteSet[3].Len;
    ASSERT_TRUE(SetKeys(stop));
    allocations = 0;
    count_allocations = true;
    OptimiseRoute(3);
    count_allocations = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(SearchState.NodeCount, 3000);
    EXPECT_LT(RouteSet[3].Len, start_len);
    EXPECT_EQ(RouteOrder(3), reference_order);
    EXPECT_EQ(std::memcmp(reference_screen, Framebuffer, sizeof reference_screen), 0);
    HeadlessReset();
  }
  SearchTuning = tuning;
  SetSearchThreads(1);
}

}  // namespace
}  // namespace pelgo
