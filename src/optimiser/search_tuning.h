// The knobs of the parallel search and the sizes of what its threads keep. Every knob trades
// speed only: whatever their values, the steps, records, beeps and screens of a run are those of
// the one-thread walk. The figures quoted are paired whole runs (docs/performance.md).
#pragma once
#include <cstdint>

#include "data/address_map.h"
#include "data/route_set.h"

namespace pelgo {

struct SearchTuningData {
  // Steps a run takes alone before the workers join it, so that a short search costs what one
  // thread costs (20,000 steps take about 2 ms).
  int64_t StartSteps = 20000;
  // A subtree handed out is expected to take at least this many steps; smaller pieces, down to a
  // sixteenth of it, rather than none. Against 2,048: 0.87-1.01x the time at 8 and 15 threads;
  // 256 and 1,024 each won on some routes and lost on others.
  int64_t MinTaskSteps = 512;
  // Nothing is handed out this soon after a record: records come in bursts, and work handed out
  // between them is mostly called back. Against 5,000: 0.83-0.93x the time at 8 threads; 500 and
  // none did about as well, 2,000 a little worse, 10,000 clearly worse.
  int64_t CalmSteps = 1000;
  // Once a run with records has taken this many steps, nothing is handed out further ahead of the
  // walk in order than this or than the last record is behind, whichever is more: records come
  // about that far apart, and work beyond would be called back.
  int64_t LeadSteps = 1000000;
  // A walk taking a subtree over waits this long for its worker to stop; a worker that has not
  // stopped by then has most likely lost its processor, and the walk explores the subtree itself.
  // Before this limit such waits took several milliseconds, a few times a run at 8 threads.
  // Against 200 us: 0.91x the time beside 8 busy loops on 12 CPUs, the same on a quiet machine
  // at 2, 8 and 13 threads; 20 us did as well.
  int64_t ParkPatienceNs = 50000;
  // A take-over wait looks at the clock every this many spins (a clock read costs about as much
  // as 64 pauses).
  int ClockEverySpins = 64;
  // A worker waiting for an answer spins this many times before it yields its processor.
  int SpinsBeforeYield = 256;
  // A worker that asked another for part of its subtree takes the question back after this many
  // spins without an answer: the other is deep in a step, or has lost its processor.
  int AskPatienceSpins = 4096;
  // A worker that found no work rests this long, doubling up to IdleMostUs while none is found.
  int IdleFirstUs = 5;
  int IdleMostUs = 200;
  // With more than 1/BoxAllShare of a level's candidates kept by the cuts, the box test runs for
  // all of them at once instead of one at a time.
  int BoxAllShare = 2;
};
inline SearchTuningData SearchTuning;

// Progress is shown every this many steps; a run's spans are rebuilt for those steps.
constexpr int kProgressEvery = 20;
// The newest address of each of a subtree's last kRingSize steps, and its whole path every
// kSnapshotEvery steps: enough to rebuild the path of any of its last kProgressEvery steps.
constexpr int kRingSize = 64;
constexpr int kSnapshotEvery = 32;
static_assert((kRingSize & (kRingSize - 1)) == 0, "the ring is indexed by step & (size - 1)");
static_assert(kSnapshotEvery + kProgressEvery <= kRingSize,
              "a snapshot at most kSnapshotEvery behind the last 20 steps, within the ring");
// A ring entry and a log entry hold a node as depth << 7 | newest address.
static_assert(kPointCount <= 128 && (kMaxPosition << 7 | 127) <= UINT16_MAX,
              "a node packs into 16 bits");
// A segment of the progress path is keyed a * kPointCount + b in 16 bits.
constexpr int kSegmentKeys = kPointCount * kPointCount;
static_assert(kSegmentKeys <= UINT16_MAX + 1, "segment keys fit 16 bits");

// Finished subtrees wait in their slots until the walk in order reaches them; with four a worker,
// idle workers were often refused for want of a free slot (route 4 took a fifth longer).
constexpr int kTasksPerWorker = 8;
// Records a worker's result carries; a subtree meeting more is explored again by the walk.
constexpr int kMaxCarried = 64;
// A worker's steps in its subtree are logged up to this many, so that it can go on with a lower
// length to beat without starting again; a finished subtree keeps up to kTaskLogSteps in its slot.
// Four and two times as long explored almost nothing again but measured no faster.
constexpr int kLogSteps = 1 << 16;
constexpr int kTaskLogSteps = 1 << 14;
static_assert(kTaskLogSteps <= kLogSteps, "a slot's log is copied from its worker's");

}  // namespace pelgo
