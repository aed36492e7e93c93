// Depth-first branch-and-bound search for a shorter order of one route.
#pragma once
#include <cstdint>

#include "data/address_map.h"
#include "data/route_set.h"

namespace pelgo {

// Lengths, bounds and sums are kept in 32 bits so that long routes are searched correctly;
// within the 16-bit range they agree with 16-bit arithmetic.
struct SearchStateData {
  int16_t RouteNumber;  // the route being searched, which records are written into
  int16_t AddressCount;
  PointId StartOrder[kMaxPosition + 1];
  uint8_t OnPath[kPointCount];
  PointId SearchPath[kMaxPosition + 1];
  int16_t SearchDepth;
  int32_t CumLength[kMaxPosition + 1];
  int32_t RestBound[kMaxPosition + 1];
  int32_t BestCum[kMaxPosition + 1];
  int32_t LengthToBeat;
  int32_t NodeCount;
  PointId ShownPath[kMaxPosition + 1];
  int16_t ShownCount;
};

inline SearchStateData SearchState;

// BestCum entry meaning that no order has been recorded yet in this run.
constexpr int32_t kNoRecord = INT32_MAX;

// Searches for shorter orders of route r and writes each one into route r as found.
void OptimiseRoute(int16_t r);

// One search step: extends SearchPath[0..SearchDepth] by every candidate in turn. The bound
// (ComputeRemainderBound) and the prefix cut (PrefixTest) it applies are in search_levels.h,
// where they are worked out for all of a level's candidates at once.
void ExtendPath();
// Writes the complete order on the search path into the route.
void RecordImprovement();
// Replaces the progress path on the screen by SearchPath[0..SearchDepth].
void ShowSearchPath();

}  // namespace pelgo
