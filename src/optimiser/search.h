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

// BestCum entry meaning that no order has been recorded yet in this run.
constexpr int32_t kNoRecord = INT32_MAX;

// Searches for shorter orders of route r and writes each one into the route as found.
void OptimiseRoute(int16_t r);

// One search step: extends SearchPath[0..SearchDepth] by every candidate in turn.
void ExtendPath();
// Sets RestBound[SearchDepth]: a lower bound on the rest of the path after the newest address.
// Called while the newest address still has 0 in OnPath.
void ComputeRemainderBound();
// Cuts the branch (RestBound := LengthToBeat) when the path holds exactly the first SearchDepth
// addresses of the start order; otherwise computes the bound.
void PrefixTest();
// Writes the complete order on the search path into the current route.
void RecordImprovement();
// Replaces the progress path on the screen by SearchPath[0..SearchDepth].
void ShowSearchPath();

// Rebuilds the per-depth data the bound and the box test work from, for depths
// 0..SearchDepth-1 of the current SearchState, as a run would have built it. For tests that
// set up a state by hand and then call ComputeRemainderBound.
void BuildSearchLevels();

// Test hook: called at the end of every RecordImprovement; null in the program.
inline void (*SearchRecordHook)() = nullptr;
// Test hook: box-test eight lanes at a time even where the processor has sixteen.
inline bool SearchNarrowLanes = false;

}  // namespace pelgo
