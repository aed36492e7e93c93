#include "optimiser/search_replay.h"

#include <algorithm>
#include <cstring>

#include "optimiser/search.h"

namespace pelgo {

namespace {

// The subtree rooted at depth `root` below path[0..root - 1] whose trace, log and step count are
// given, as if explored with `length` to beat: the logged steps whose node and ancestors stay
// below it, with their ring, snapshots and segments, and the log kept to those. The nodes logged
// at depth `open` and below are finished; `frames` (if any) get the steps at which the new walk
// entered the nodes still open. The masks cover the steps from *mask_from on.
template <int N>
ReplayEnd Replay(SubtreeTrace& x, StepLog<N>& log, int64_t& logged_steps, const PointId* prefix,
                 int root, int32_t length, int open, Frame* frames, int64_t* mask_from) {
  const int n = SearchState.AddressCount;
  ClearSegments(x);
  int64_t from = 0;
  const int records = x.RecordCount;
  int kept = 0;
  int next = 0;  // the next record of the log
  PointId path[kMaxPosition + 1];
  std::memcpy(path, prefix, sizeof(PointId) * root);
  StartSnapshots(x, path, root);
  int64_t enter[kMaxPosition + 1];
  int top = root - 1;   // the deepest node of the new walk not yet finished
  int cut = kNoUnwind;  // a node the new length cuts: its subtree is passed over
  int64_t steps = 0;
  // The new walk's nodes at depth `depth` and below are finished.
  auto finish_to = [&](int depth) {
    for (; top >= depth; --top) {
      NoteSegment(x, SegmentKey(path[top - 1], path[top]), std::max(enter[top], from), steps);
    }
  };
  // The log's records met after its first `taken` steps, each a leaf below the last of them.
  auto take_records = [&](int64_t taken) {
    for (; next < records && x.Records[next].Step <= taken; ++next) {
      if (x.Records[next].Cum[n] >= length) continue;
      if (cut != kNoUnwind) return false;
      if (kept != next) x.Records[kept] = x.Records[next];
      x.Records[kept].Step = steps;
      length = x.Records[kept].Cum[n];
      ++kept;
      ClearSegments(x);  // the record's redraw drops every grey owed
      from = steps + 1;
    }
    return true;
  };
  const int64_t logged = logged_steps;
  for (int64_t i = 0; i < logged; ++i) {
    if (!take_records(i)) return {false, cut, length};
    const uint16_t node = log.Node[i];
    const int depth = node >> 7;
    if (depth > cut) continue;
    cut = kNoUnwind;
    finish_to(depth);
    const int32_t test = log.Test[i];
    if (i > 0 && test >= length) {  // the root was tested by the walk that handed it out
      cut = depth;
      continue;
    }
    ++steps;
    log.Node[steps - 1] = node;
    log.Test[steps - 1] = test;
    path[depth] = static_cast<PointId>(node & 127);
    enter[depth] = steps;
    top = depth;
    x.Ring[steps & (kRingSize - 1)] = node;
    TakeSnapshot(x, steps, path, depth);
  }
  if (!take_records(logged)) return {false, cut, length};
  finish_to(open);
  if (frames != nullptr) {
    for (int j = root; j <= top; ++j) frames[j].Enter = enter[j];
  }
  logged_steps = steps;
  x.RecordCount = kept;
  *mask_from = from;
  return {true, cut, length};
}

}  // namespace

ReplayEnd ReplayOwn(Worker& x, int32_t length, int open) {
  return Replay(x.Trace, x.Log, x.Steps, x.Own.SearchPath, x.Root, length, open, x.Frames,
                &x.MaskFrom);
}

bool Replayable(const Task& task, int32_t length) {
  return StateOf(task) == TaskState::kDone && length < task.Record.LengthToBeat &&
         LogHolds(task.Trace, task.Log, task.Steps);
}

bool ReplayResult(Task& task, RecordView state, int n) {
  if (!Replayable(task, state.Length)) return false;
  int64_t from;
  if (!Replay(task.Trace, task.Log, task.Steps, task.Path, task.Depth + 1, state.Length,
              task.Depth + 1, nullptr, &from)
           .Held) {
    return false;
  }
  task.Record.Set(state, n);
  return true;
}

template <int N>
void AppendLog(Worker& x, const SubtreeTrace& trace, const StepLog<N>& log, int64_t steps,
               int64_t offset, int32_t root_test) {
  if (!x.Trace.LogValid) return;
  if (!LogHolds(trace, log, steps) || offset + steps > kLogSteps) {
    x.Trace.LogValid = false;
    return;
  }
  std::memcpy(x.Log.Node + offset, log.Node, sizeof(uint16_t) * steps);
  std::memcpy(x.Log.Test + offset, log.Test, sizeof(int32_t) * steps);
  if (steps > 0) x.Log.Test[offset] = root_test;
}

template void AppendLog<kLogSteps>(Worker&, const SubtreeTrace&, const StepLog<kLogSteps>&, int64_t,
                                   int64_t, int32_t);
template void AppendLog<kTaskLogSteps>(Worker&, const SubtreeTrace&, const StepLog<kTaskLogSteps>&,
                                       int64_t, int64_t, int32_t);

}  // namespace pelgo
