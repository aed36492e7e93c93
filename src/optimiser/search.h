// Depth-first branch-and-bound search for a shorter order of one route.
#pragma once
#include <cstdint>

#include "data/address_map.h"
#include "data/route_set.h"

namespace pelgo {

// Lengths, bounds and sums are kept in 32 bits so that long routes are searched correctly;
// within the 16-bit range they agree with 16-bit arithmetic.
struct SearchStateData {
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

// Searches for shorter orders of route r and writes each one into the route as found.
void OptimiseRoute(int16_t r);

}  // namespace pelgo
