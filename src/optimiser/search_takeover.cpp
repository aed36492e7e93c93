// The take-over: a walk reaching a subtree it handed out takes the worker's result whole, takes
// over where the worker stands, or explores the subtree itself.
//
// Invariant: a walk takes a worker's steps only when they are exactly its own there: explored
// with the record state the walk has on reaching the subtree (or found again for it from the
// log), without the run's first record, and (the walk in order) with no key due within them.
#include <cstdint>
#include <cstring>

#include "optimiser/search.h"
#include "optimiser/search_progress.h"
#include "optimiser/search_replay.h"
#include "optimiser/search_walk.h"
#include "screen/keyboard.h"

namespace pelgo {

namespace {

// Lets go of a subtree whose worker was asked to stop for a take-over (and of the subtrees that
// worker handed out), or of its finished result.
void LetGo(Task& task) {
  for (;;) {
    const TaskState state = StateOf(task);
    if (state == TaskState::kParkAsked) {
      if (GiveUpPark(task)) return;
    } else if (state == TaskState::kParked) {
      Worker& x = Pool.Workers[task.Worker];
      for (int j = x.Root; j < x.Own.SearchDepth; ++j) WithdrawSplits(x.Frames[j]);
      Release(task);
      return;
    } else {
      if (state == TaskState::kDone || state == TaskState::kFailed) FreeResult(task);
      return;
    }
  }
}

// A walk takes a parked worker's path, levels and frames below `depth`, with the subtrees that
// worker handed out; the frames' steps are counted from `enter_offset` on. Returns the depth of
// the node the worker was about to step into.
int Adopt(Walker& t, Worker& x, int depth, int64_t enter_offset) {
  SearchStateData& s = *t.W->S;
  const SearchStateData& xs = x.Own;
  const int park_depth = xs.SearchDepth;
  if (t.InOrder) PathWrittenAt(depth + 1);
  for (int d = depth + 1; d <= park_depth; ++d) {
    CopyLevel(t.W->Levels[d], x.W->Levels[d], s.AddressCount);
    PointId c = xs.SearchPath[d];
    s.SearchPath[d] = c;
    s.CumLength[d] = xs.CumLength[d];
    // The root's bound is the one this walk tested; the worker did not compute it.
    if (d > depth + 1) s.RestBound[d] = xs.RestBound[d];
    s.OnPath[c] = 1;
    t.W->PathDepth[c] = static_cast<int16_t>(d);
  }
  for (int d = depth + 1; d < park_depth; ++d) {
    Frame& f = t.Frames[d];
    const Frame& g = x.Frames[d];
    f.Open[0] = g.Open[0];
    f.Open[1] = g.Open[1];
    f.Enter = g.Enter + enter_offset;
    f.Tried = g.Tried;
    f.Split[0] = g.Split[0];
    f.Split[1] = g.Split[1];
    ForEachCandidate(f.Split, [&](int k) { f.TaskOf[k] = g.TaskOf[k]; });
  }
  s.SearchDepth = static_cast<int16_t>(park_depth);
  return park_depth;
}

}  // namespace

template <class M>
void TakeTask(typename M::WalkerType& t, int depth, int k) {
  Frame& f = t.Frames[depth];
  ClearCandidate(f.Split, k);
  Task& task = Pool.Tasks[f.TaskOf[k]];
  const int d = depth + 1;
  auto explore = [&t, d, k] {
    if constexpr (M::kInOrder) ++SearchStats.Explored;
    Derive(*t.W, d, k);
    ExtendPath<M>(t);
  };
  const SearchStateData& s = *t.W->S;
  const int n = s.AddressCount;
  const RecordView now = {s.LengthToBeat, s.BestCum};
  if (!SameRecordState(task.Record.View(), now, n)) {
    if (!ReplayResult(task, now, n)) {
      CallBack(task);
      explore();
      return;
    }
    if constexpr (M::kInOrder) ++SearchStats.Replayed;
  }
  TaskState state = AskToPark(task);
  // A worker stops at its next step; one that has not stopped by ParkPatienceNs has most likely
  // lost its processor, and the subtree is called back and explored here instead.
  if (state == TaskState::kParkAsked) {
    Patience patience = Patience::Nanoseconds(SearchTuning.ParkPatienceNs);
    while ((state = StateOf(task)) == TaskState::kParkAsked) {
      if constexpr (!M::kInOrder) {
        // A worker called back meanwhile leaves the subtree to its worker's call-back.
        if (t.Current->State.load(std::memory_order_relaxed) == TaskState::kCancelling) {
          LetGo(task);
          t.Stop = true;
          return;
        }
      }
      if (patience.Over(Meeting::kTakeOver) && GiveUpPark(task)) {
        explore();
        return;
      }
      Spin(Meeting::kTakeOver);
    }
  }
  if (state != TaskState::kDone && state != TaskState::kParked && state != TaskState::kFailed) {
    // Called back by the end of the run: its worker frees it, and the slot is not handed out
    // again in this run.
    explore();
    return;
  }
  if (state == TaskState::kFailed) {
    if constexpr (M::kInOrder) {
      // The worker's first record is the first of the subtree in the walk's order.
      MetRecord& e = t.Expected;
      e.Valid = true;
      std::memcpy(e.Path, task.FirstPath, sizeof(PointId) * (n + 1));
      std::memcpy(e.Cum, task.FirstCum, sizeof(int32_t) * (n + 1));
      e.Found = task.Record;
    }
    FreeResult(task);
    explore();
    return;
  }
  const bool done = state == TaskState::kDone;  // else parked
  Worker& x = Pool.Workers[task.Worker];
  const SpanView v = done ? SpanView{task.Steps, &task.Trace} : SpanView{x.Steps, &x.Trace};
  if constexpr (M::kInOrder) {
    // The walk takes those steps itself, to stop at the key, and what the worker handed out is
    // called back with it. A span that would carry the step counter past its largest value is
    // walked here too.
    if (static_cast<int64_t>(s.NodeCount) + v.Steps > INT32_MAX ||
        KeyDueWithin(static_cast<int32_t>(v.Steps))) {
      LetGo(task);
      explore();
      return;
    }
  }
  const int64_t offset = t.Steps;
  if constexpr (M::kInOrder) {
    ApplySpan(t, v);
  } else {
    const int32_t root_test = s.CumLength[d] + s.RestBound[d];
    if (done) {
      AppendLog(t, task.Trace, task.Log, task.Steps, offset, root_test);
    } else {
      AppendLog(t, x.Trace, x.Log, x.Steps, offset, root_test);
    }
    if (!ComposeSpan(t, v)) {
      LetGo(task);  // failed at one of its records
      return;
    }
  }
  if (done) {
    NoteSubtree(t, d, v.Steps);
    FreeResult(task);
    if constexpr (M::kInOrder) ++SearchStats.Taken;
    return;
  }
  const int park_depth = Adopt(t, x, depth, offset);
  Release(task);
  if constexpr (M::kInOrder) ++SearchStats.Adopted;
  Resume<M>(t, d, park_depth);
}

template void TakeTask<InOrder>(InOrderWalker&, int, int);
template void TakeTask<Ahead>(Worker&, int, int);

}  // namespace pelgo
