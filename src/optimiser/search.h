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

// The walk in order: the state the screen, the route and the step count follow.
inline SearchStateData SearchState;

// BestCum entry meaning that no order has been recorded yet in this run.
constexpr int32_t kNoRecord = INT32_MAX;

// Searches for shorter orders of route r and writes each one into route r as found. The steps
// (ExtendPath) are in search_walk.cpp, the records and the progress display (ShowSearchPath) in
// search_progress.cpp, the bound and the prefix cut in search_levels.h; search_walk.h tells how
// the work is shared between threads.
void OptimiseRoute(int16_t r);

// The most threads a search uses.
constexpr int kMaxSearchThreads = 64;
// Sets the number of threads the search uses, 1..kMaxSearchThreads (1: the single-threaded
// search); starts or ends the worker threads and allocates what they use. Not during a run.
void SetSearchThreads(int count);
int SearchThreads();

// Called at the end of every recorded order; null in the programs. For tests that look at each
// record as it happens.
inline void (*RecordObserver)() = nullptr;

}  // namespace pelgo
