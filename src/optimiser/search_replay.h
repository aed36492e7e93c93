// The replay of logs: a subtree explored with one length to beat gives, from its log, the steps,
// records and screen of the same subtree explored with a lower one, without walking it again.
//
// A record only lowers the length to beat, and a subtree's walk with a lower length takes a subset
// of the steps it takes with a higher one, in the same order: those whose node and every ancestor
// in the subtree were tested below the lower length (no other cut depends on it, except the prefix
// test, whose steps spoil the log). A record the log met that is shorter than the new length is
// one for the new walk too, and from it on both walks are the same.
//
// Invariant: a replay's outcome is exactly the trace the walk with the lower length would have
// built (its steps, records, segments, ring and snapshots); when it cannot be had so (Held false)
// the trace is spoilt and the subtree must be walked again.
#pragma once
#include <cstdint>

#include "optimiser/search_span.h"
#include "optimiser/search_walk.h"

namespace pelgo {

// How a replay ended: whether the log held the new walk (it does not when a record shorter than
// the new length to beat was met where the new walk does not go), the depth of the node last cut
// if the new walk is still passing over its subtree, and the length to beat then.
struct ReplayEnd {
  bool Held;
  int Cut;
  int32_t Length;
};

// A worker's subtree with a lower length to beat, from its log; the nodes at depth `open` and
// below are finished, the path above them stays open.
ReplayEnd ReplayOwn(Worker& x, int32_t length, int open);
// A finished subtree's result for the record state `state`, from its log, when that holds a lower
// length to beat than the result's; false if it cannot be had so (the result is then spoilt).
bool ReplayResult(Task& task, RecordView state, int n);
// Whether a finished subtree's result can likely be had for `length` to beat from its log.
bool Replayable(const Task& task, int32_t length);
// A worker taking a span (a finished result, or a parked worker's steps) appends the span's log
// to its own from step `offset`; the span's root, at `root_test`, was tested by the worker itself.
template <int N>
void AppendLog(Worker& x, const SubtreeTrace& trace, const StepLog<N>& log, int64_t steps,
               int64_t offset, int32_t root_test);

}  // namespace pelgo
