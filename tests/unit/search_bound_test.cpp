// The remaining-path bound and the prefix test: worked examples on both implementations, and
// the product's incremental bound against the plain double loop on many random states.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "optimiser/search.h"
#include "reference_search.h"
#include "search_support.h"

namespace pelgo {
namespace {

using reference::RefState;

// Sets up both states: start order `order`, the addresses of `path` at depths 1.., the last of
// them the newest (still off the path).
void SetUpState(const std::vector<PointId>& order, const std::vector<PointId>& path,
                int32_t length_to_beat) {
  SearchStateData& s = SearchState;
  s = SearchStateData{};
  s.AddressCount = static_cast<int16_t>(order.size());
  for (size_t p = 0; p < order.size(); ++p) s.StartOrder[p + 1] = order[p];
  s.SearchDepth = static_cast<int16_t>(path.size());
  for (size_t d = 0; d < path.size(); ++d) {
    s.SearchPath[d + 1] = path[d];
    s.OnPath[path[d]] = d + 1 < path.size() ? 1 : 0;
    s.RestBound[d + 1] = -1;
  }
  s.LengthToBeat = length_to_beat;
  RefState = s;
  search_support::BuildSearchLevels();
}

void SetUpMap(const std::vector<search_fixture::PlacedPoint>& points) {
  AddressMap = AddressMapData{};
  for (const auto& p : points) {
    AddressMap.X[p.Id] = p.X;
    AddressMap.Y[p.Id] = p.Y;
  }
  ComputeDistances();
}

const std::vector<search_fixture::PlacedPoint> kSmallMap = {
    {0, 7, 10}, {1, 1, 1}, {2, 1, 8}, {3, 1, 4}, {4, 12, 11}};

TEST(RemainderBound, WorkedExamples) {
  SetUpMap(kSmallMap);
  struct Case {
    std::vector<PointId> order, path;
    int32_t bound;
  };
  const Case cases[] = {
      // S = 4 + (14 + 18) + (3 + 4) + (3 + 7) = 53, M = 18: (53 - 18) / 2.
      {{2, 4, 3, 1}, {2}, 17},
      // At most two addresses off the path.
      {{2, 4, 3, 1}, {2, 3}, 0},
      {{2, 4, 3, 1}, {4, 2, 3, 1}, 0},
  };
  for (const Case& c : cases) {
    SetUpState(c.order, c.path, 100);
    search_support::SetRemainderBound();
    reference::RefComputeRemainderBound();
    EXPECT_EQ(SearchState.RestBound[c.path.size()], c.bound);
    EXPECT_EQ(RefState.RestBound[c.path.size()], c.bound);
  }
}

TEST(RemainderBound, FiveAddressesAtDepthTwoAreBounded) {
  // Newest 2 adds m1 = 4; 3: 4 and 3 (to 1); 1: 3 and 7; 5 at (1, 20): 12 and 16.
  SetUpMap({{0, 7, 10}, {1, 1, 1}, {2, 1, 8}, {3, 1, 4}, {4, 12, 11}, {5, 1, 20}});
  SetUpState({4, 2, 3, 1, 5}, {4, 2}, 100);
  search_support::SetRemainderBound();
  reference::RefComputeRemainderBound();
  EXPECT_EQ(SearchState.RestBound[2], (4 + 7 + 10 + 28 - 16) / 2);
  EXPECT_EQ(RefState.RestBound[2], SearchState.RestBound[2]);
}

TEST(PrefixTest, CutsOnlyWhenThePathHoldsTheFirstAddressesOfTheStartOrder) {
  SetUpMap(kSmallMap);
  struct Case {
    std::vector<PointId> path;
    int32_t bound;
  };
  const Case cases[] = {
      {{4, 2, 3}, 43},  // positions 1 and 2 are on the path
      {{1, 2, 3}, 0},   // address 4 at position 2 is off it: the bound is computed
      {{2}, 43},        // depth 1 always cuts
      {{4}, 43},
  };
  for (const Case& c : cases) {
    SetUpState({2, 4, 3, 1}, c.path, 43);
    search_support::SetPrefixBound();
    reference::RefPrefixTest();
    EXPECT_EQ(SearchState.RestBound[c.path.size()], c.bound);
    EXPECT_EQ(RefState.RestBound[c.path.size()], c.bound);
  }
}

// Random states with ties (coordinates on a coarse grid), repeated addresses off the path and
// paths several levels deep, so the incremental update runs through many removals.
TEST(RemainderBound, IncrementalEqualsDoubleLoopOnRandomStates) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 3000; ++trial) {
    int coarse = trial % 3 == 0 ? 4 : 300;
    std::vector<search_fixture::PlacedPoint> map = {{0, 50, 50}};
    for (PointId a = 1; a <= kAddressCount; ++a) {
      map.push_back({a, static_cast<int16_t>(rng() % coarse * (600 / coarse)),
                     static_cast<int16_t>(rng() % coarse * (500 / coarse))});
    }
    SetUpMap(map);
    int n = 4 + static_cast<int>(rng() % 30);
    std::vector<PointId> addresses(kAddressCount);
    for (int a = 0; a < kAddressCount; ++a) addresses[a] = static_cast<PointId>(a + 1);
    std::shuffle(addresses.begin(), addresses.end(), rng);
    std::vector<PointId> order(addresses.begin(), addresses.begin() + n);
    // Some repeated addresses, kept off the path as a run keeps them.
    int repeats = trial % 4 == 0 ? std::min(1 + static_cast<int>(rng() % 3), (n - 2) / 2) : 0;
    for (int k = 0; k < repeats; ++k) order[n - 1 - k] = order[k];
    std::vector<PointId> candidates(order.begin() + repeats, order.end() - repeats);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::shuffle(candidates.begin(), candidates.end(), rng);
    int depth = 1 + static_cast<int>(rng() % candidates.size());
    std::vector<PointId> path(candidates.begin(), candidates.begin() + depth);
    // The formula also covers a newest address that stands twice: all its positions add m1.
    if (repeats > 0 && trial % 8 == 0) path.back() = order[0];
    SetUpState(order, path, 30000);
    search_support::SetRemainderBound();
    reference::RefComputeRemainderBound();
    ASSERT_EQ(SearchState.RestBound[depth], RefState.RestBound[depth])
        << "trial " << trial << " n " << n << " depth " << depth;
  }
}

}  // namespace
}  // namespace pelgo
