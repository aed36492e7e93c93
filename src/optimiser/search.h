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
// (ExtendPath), the records (RecordImprovement) and the progress display (ShowSearchPath) are
// in search.cpp; the bound and the prefix cut in search_levels.h.
void OptimiseRoute(int16_t r);

// The most threads a search uses.
constexpr int kMaxSearchThreads = 64;
// Sets the number of threads the search uses, 1..kMaxSearchThreads (1: the single-threaded
// search); starts or ends the worker threads and allocates what they use. Not during a run.
void SetSearchThreads(int count);
int SearchThreads();

// When and how finely a run hands work to the workers; tests make it split everything.
struct SearchTuningData {
  int64_t StartSteps = 20000;  // the workers join a run once it has taken this many steps
  int64_t MinTaskSteps = 512;  // a subtree handed over is expected to take at least this many
  int64_t CalmSteps = 1000;    // nothing is handed over this soon after a record
  // nor, once a run has taken this many steps, further ahead of the walk than this or than the
  // steps since the last record
  int64_t LeadSteps = 1000000;
  // A walk that takes a subtree over from a worker waits this long for it to stop, then explores
  // the subtree itself (the worker's thread has most likely lost its processor).
  int64_t ParkPatienceNs = 200000;
};
inline SearchTuningData SearchTuning;

// What the walk in order did with the subtrees handed to workers, over all runs since the last
// reset. For tests and measurements. The walk in order writes it; on a cache line of its own, away
// from what the workers read.
struct alignas(64) SearchStatsData {
  int64_t Handed;       // subtrees handed to a worker
  int64_t Taken;        // finished subtrees taken whole
  int64_t Adopted;      // subtrees the walk took over from a worker halfway
  int64_t Explored;     // handed subtrees explored again by the walk in order (wrong record state,
                        // the run's first record or too many inside, or a key due)
  int64_t Withdrawn;    // handed subtrees called back after a record or at the end of a run
  int64_t Rebounded;    // running subtrees asked to go on with a later record state instead
  int64_t Replayed;     // finished subtrees' results found again for a later record state
  int64_t TakenSteps;   // steps taken from workers' subtrees, whole or halfway
  int64_t Carried;      // records taken from workers' subtrees
  int64_t MostCarried;  // the most records one of them carried
};
inline SearchStatsData SearchStats;

}  // namespace pelgo
