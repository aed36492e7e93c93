// Longer routes than the whole-run differential test reaches, so that levels span several blocks
// of the product's box test, in both its widths: the product against the plain reference, each run
// stopped by a key at a random step.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "optimiser/search.h"
#include "platform/headless.h"
#include "reference_search.h"

namespace pelgo {
namespace {

struct Outcome {
  int32_t Steps;
  std::vector<std::vector<PointId>> Records;
  std::vector<long> Beeps;
};

Outcome* current = nullptr;

void LogRecord() {
  const Route& route = RouteSet[EditorCursor.CurrentRoute];
  std::vector<PointId> entry(route.Points + 1, route.Points + 1 + route.Count);
  entry.push_back(route.Len);
  current->Records.push_back(entry);
}

Outcome RunOnce(bool product, const std::vector<search_fixture::PlacedPoint>& map,
                const std::vector<PointId>& order, const std::string& keys) {
  Outcome run{};
  current = &run;
  search_fixture::SetUpRun(map.data(), static_cast<int>(map.size()), 2, order.data(),
                           static_cast<int>(order.size()));
  EXPECT_TRUE(search_fixture::SetKeys(keys.c_str()));
  if (product) {
    SearchRecordHook = LogRecord;
    OptimiseRoute(2);
    SearchRecordHook = nullptr;
    run.Steps = SearchState.NodeCount;
  } else {
    reference::RefRecordHook = LogRecord;
    reference::RefOptimiseRoute(2);
    reference::RefRecordHook = nullptr;
    run.Steps = reference::RefState.NodeCount;
  }
  for (int b = 0; b < HeadlessBeepCount(); ++b) run.Beeps.push_back(HeadlessBeepSteps(b));
  HeadlessReset();
  return run;
}

TEST(SearchWide, ProductMatchesReferenceOnLongRoutes) {
  std::mt19937 rng(77);
  int with_records = 0;
  for (int trial = 0; trial < 60; ++trial) {
    // Every third map on a coarse grid: ties, collinear points and shared coordinates.
    bool coarse = trial % 3 == 0;
    std::vector<search_fixture::PlacedPoint> map;
    for (PointId a = 0; a <= kAddressCount; ++a) {
      int x = coarse ? static_cast<int>(rng() % 10) * 60 + 20 : static_cast<int>(rng() % 700) - 30;
      int y = coarse ? static_cast<int>(rng() % 10) * 45 + 30 : static_cast<int>(rng() % 520) - 20;
      map.push_back({a, static_cast<int16_t>(x), static_cast<int16_t>(y)});
    }
    int n = 15 + static_cast<int>(rng() % 50);
    std::vector<PointId> order;
    for (int k = 0; k < n; ++k) order.push_back(static_cast<PointId>(1 + k * 11 % kAddressCount));
    std::shuffle(order.begin(), order.end(), rng);
    if (trial % 5 == 0) order[rng() % n] = order[0];  // a repeated address
    std::string keys = "{step=" + std::to_string(50 + rng() % 3000) + "}x";

    // Odd trials take the eight-lane box test wherever sixteen lanes would be used.
    SearchNarrowLanes = trial % 2 == 1;
    Outcome product = RunOnce(true, map, order, keys);
    SearchNarrowLanes = false;
    Outcome reference = RunOnce(false, map, order, keys);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n << " keys " << keys);
    ASSERT_EQ(product.Steps, reference.Steps);
    ASSERT_EQ(product.Records, reference.Records);
    ASSERT_EQ(product.Beeps, reference.Beeps);
    with_records += !product.Records.empty();
  }
  // Runs that record exercise the bound as well as the box test.
  EXPECT_GT(with_records, 30);
}

}  // namespace
}  // namespace pelgo
