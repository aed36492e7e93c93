// The workers: how one finds work, explores a subtree handed to it, answers its task's calls
// (a take-over, a call-back, a lower length to beat), carries the records it meets, and gives
// its outcome back; and the pool's life between runs.
//
// Invariant: a worker changes nothing the walk in order reads except through its task's slot
// (the result before Finish, its own state while Parked), its news under NewsLock, and the
// mailboxes; between runs every worker waits at the run gate and every slot is Free.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "optimiser/search.h"
#include "optimiser/search_levels.h"
#include "optimiser/search_replay.h"
#include "optimiser/search_sync.h"
#include "optimiser/search_walk.h"

namespace pelgo {

// What each worker adds, besides its stack: its walk's levels (about 360 KiB), its log of up to
// kLogSteps steps (384 KiB), its trace's segments, ring and carried records (about 160 KiB), and
// kTasksPerWorker slots, each with a finished subtree's trace and a log of up to kTaskLogSteps
// steps (about 260 KiB). Only the pages a run touches are resident.
static_assert(sizeof(Worker) + kTasksPerWorker * sizeof(Task) <= (size_t{3} << 20),
              "a worker and its slots stay within 3 MiB");

namespace {

// A worker starts its subtree's walk from the root: no steps, records or segments yet.
void StartSubtree(Worker& x) {
  x.Steps = 0;
  x.Trace.RecordCount = 0;
  x.MaskFrom = 0;
  x.Stop = false;
  x.Failed = false;
  x.Parked = false;
  x.Restart = false;
  x.Trace.LogValid = true;
  x.UnwindTo = kNoUnwind;
  ClearSegments(x.Trace);
  StartSnapshots(x.Trace, x.Own.SearchPath, x.Root);
}

// The worker of a subtree asked to go on with a lower length to beat takes that record state, or
// keeps its own if it met a record since; false when the subtree was called back meanwhile.
bool TakeNextState(Worker& x, Task& task) {
  SearchStateData& s = x.Own;
  if (x.Trace.RecordCount == 0) {
    s.LengthToBeat = task.Next.LengthToBeat;
    std::memcpy(s.BestCum, task.Next.BestCum, sizeof(int32_t) * (s.AddressCount + 1));
  }
  return GoOn(task);
}

// A worker puts its walk on the task's root path, keeping the levels of the path it shares with
// its last one.
void PrepareWalk(Worker& x, const Task& task) {
  Walk& w = *x.W;
  SearchStateData& s = x.Own;
  const int root = task.Depth + 1;
  int common = 0;
  while (common < x.ValidDepth && common < root &&
         s.SearchPath[common + 1] == task.Path[common + 1])
    ++common;
  for (int d = common + 1; d <= x.ValidDepth; ++d) {
    s.OnPath[s.SearchPath[d]] = 0;
    w.PathDepth[s.SearchPath[d]] = kOffPath;
  }
  for (int d = common + 1; d <= root; ++d) {
    PointId c = task.Path[d];
    s.SearchPath[d] = c;
    s.CumLength[d] = s.CumLength[d - 1] +
                     Tables.PosDistance[Tables.FirstPos[c]][Tables.FirstPos[task.Path[d - 1]]];
    s.RestBound[d] = 0;  // the walk that handed the root out tested it
    const Level& parent = w.Levels[d - 1];
    int k = 0;
    while (parent.Pos[k] != Tables.FirstPos[c]) ++k;
    Derive(w, d, k);
    s.OnPath[c] = 1;
    w.PathDepth[c] = static_cast<int16_t>(d);
  }
  s.SearchDepth = static_cast<int16_t>(root);
  x.ValidDepth = root;
}

// A worker gives its finished subtree's outcome back; false when the handing walk asked it
// meanwhile to go on with a lower length to beat.
bool GiveBack(Worker& x, Task& task) {
  if (!x.Failed) {
    SubtreeTrace& r = task.Trace;
    const SubtreeTrace& t = x.Trace;
    task.Steps = x.Steps;
    r.RecordCount = t.RecordCount;
    std::memcpy(r.Records, t.Records, sizeof(CarriedRecord) * t.RecordCount);
    // A replay of the result needs every other key out of the list: the first result clears
    // them all.
    if (task.SlotsClear) {
      ClearSegments(r);
    } else {
      std::memset(r.Slot, 0, sizeof r.Slot);
      task.SlotsClear = true;
    }
    r.TouchedCount = t.TouchedCount;
    std::memcpy(r.Touched, t.Touched, sizeof(uint16_t) * t.TouchedCount);
    std::memcpy(r.TouchedMask, t.TouchedMask, sizeof(uint32_t) * t.TouchedCount);
    for (int i = 0; i < t.TouchedCount; ++i) r.Slot[t.Touched[i]] = static_cast<uint16_t>(i + 1);
    std::memcpy(r.Ring, t.Ring, sizeof r.Ring);
    std::memcpy(r.Snapshots, t.Snapshots, sizeof r.Snapshots);
    r.LogValid = t.LogValid && x.Steps <= kTaskLogSteps;
    if (r.LogValid) {
      std::memcpy(task.Log.Node, x.Log.Node, sizeof(uint16_t) * x.Steps);
      std::memcpy(task.Log.Test, x.Log.Test, sizeof(int32_t) * x.Steps);
    }
  }
  return Finish(task, x.Failed ? TaskState::kFailed : TaskState::kDone);
}

void RunTask(Worker& x, Task& task) {
  SearchStateData& s = x.Own;
  const int root = task.Depth + 1;  // the task is not to be read once it is given back
  PrepareWalk(x, task);
  s.LengthToBeat = task.Record.LengthToBeat;
  std::memcpy(s.BestCum, task.Record.BestCum, sizeof(int32_t) * (s.AddressCount + 1));
  if (Start(task) == TaskState::kCancelling) {
    Drop(task);
    return;
  }
  // Running, or asked to park: it parks at its first step.
  x.Current = &task;
  x.Root = root;
  StartSubtree(x);
  bool explore = true;
  for (;;) {
    if (explore) {
      x.Line.Exploring.store(true, std::memory_order_release);
      ExtendPath<Ahead>(x);
      x.Line.Exploring.store(false, std::memory_order_release);
      // Unwinding took the path back to the root; the root itself stays on it.
      s.SearchDepth = static_cast<int16_t>(root);
    }
    explore = true;
    if (x.Restart) {
      StartSubtree(x);
      if (!TakeNextState(x, task)) break;
      continue;
    }
    if (x.Stop && !x.Failed) break;  // called back or taken over
    if (GiveBack(x, task)) break;
    // Asked for a lower length to beat as it finished: the log gives the new outcome, or the
    // subtree is explored again.
    if (!x.Failed && LogHolds(x.Trace, x.Log, x.Steps) &&
        ReplayOwn(x, task.Next.LengthToBeat, root).Held) {
      explore = false;
    } else {
      StartSubtree(x);
    }
    if (!TakeNextState(x, task)) break;
  }
  ClearSegments(x.Trace);
}

// Waits for an answer in the mailbox: a slot, kNoWork, or kRunOver when the run ends first;
// kAwaiting when `patience` (if any) runs out.
int WaitForAnswer(Worker& x, Patience* patience) {
  for (int spins = 0;; ++spins) {
    const int answer = x.Line.Mailbox.load(std::memory_order_acquire);
    if (answer != kAwaiting) return answer;
    if (!Pool.RunActive.load(std::memory_order_acquire)) return kRunOver;
    if (patience != nullptr && patience->Over(Meeting::kAsk)) return kAwaiting;
    if (spins < SearchTuning.SpinsBeforeYield) {
      Spin(Meeting::kAsk);
    } else {
      YieldProcessor(Meeting::kAsk);
    }
  }
}

// Asks the walk in order for work, then the other workers for part of their subtrees. Returns a
// slot, kNoWork or kRunOver.
int FindWork(Worker& x, int* next_victim) {
  Meet(Meeting::kAsk);
  x.Line.Mailbox.store(kAwaiting, std::memory_order_seq_cst);
  Pool.Pending.fetch_or(uint64_t{1} << x.Index, std::memory_order_seq_cst);
  int answer = WaitForAnswer(x, nullptr);
  if (answer != kNoWork) return answer;
  for (int tries = 0; tries < Pool.WorkerCount; ++tries) {
    Worker& v = Pool.Workers[*next_victim];
    *next_victim = (*next_victim + 1) % Pool.WorkerCount;
    if (&v == &x || !v.Line.Exploring.load(std::memory_order_acquire)) continue;
    Meet(Meeting::kAsk);
    x.Line.Mailbox.store(kAwaiting, std::memory_order_seq_cst);
    int nobody = kNobody;
    if (!v.Line.SplitFor.compare_exchange_strong(nobody, x.Index, std::memory_order_acq_rel)) {
      continue;
    }
    Patience patience = Patience::Spins(SearchTuning.AskPatienceSpins);
    answer = WaitForAnswer(x, &patience);
    if (answer == kAwaiting) {
      // No answer soon: take the question back, unless it is being answered or has been.
      int mine = x.Index;
      if (!v.Line.SplitFor.compare_exchange_strong(mine, kNobody, std::memory_order_acq_rel)) {
        answer = WaitForAnswer(x, nullptr);
      }
    }
    if (answer >= 0 || answer == kRunOver) return answer;
  }
  return kNoWork;
}

void WorkerMain(int index) {
  Worker& x = Pool.Workers[index];
  std::memset(x.Trace.Slot, 0, sizeof x.Trace.Slot);  // no segment touched yet
  x.Trace.TouchedCount = 0;
  int next_victim = (x.Index + 1) % Pool.WorkerCount;
  uint64_t seen = Pool.BornAt;
  while (WaitAtRunGate(&seen)) {
    // A new run: its start order, and an empty path.
    SearchStateData& s = x.Own;
    s.AddressCount = SearchState.AddressCount;
    s.RouteNumber = SearchState.RouteNumber;
    std::memcpy(s.StartOrder, SearchState.StartOrder, sizeof s.StartOrder);
    std::memset(s.OnPath, 0, sizeof s.OnPath);
    s.SearchPath[0] = 0;
    s.CumLength[0] = 0;
    s.SearchDepth = 0;
    ClearPathDepth(*x.W);
    BuildFirstLevel(*x.W);
    x.ValidDepth = 0;
    std::memset(x.MeanSteps16, 0, sizeof x.MeanSteps16);
    int idle_us = 0;  // how long to rest after finding no work, growing while none is found
    for (;;) {
      int slot = FindWork(x, &next_victim);
      if (slot == kNoWork) {
        idle_us = idle_us == 0 ? SearchTuning.IdleFirstUs
                               : std::min(idle_us * 2, SearchTuning.IdleMostUs);
        Rest(Meeting::kAsk, idle_us);
        continue;
      }
      idle_us = 0;
      if (slot == kRunOver) {
        // A task handed over just before the end is run, to give it back.
        slot = x.Line.Mailbox.exchange(kRunOver, std::memory_order_acq_rel);
        if (slot >= 0) RunTask(x, Pool.Tasks[slot]);
        break;
      }
      RunTask(x, Pool.Tasks[slot]);
    }
    Pool.Busy.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void StopWorkers() {
  if (Pool.WorkerCount == 0) return;
  QuitRunGate();
  JoinSearchThreads();
  Pool.Workers.reset();
  Pool.Tasks.reset();
  Pool.WorkerCount = 0;
  Pool.TaskCount = 0;
}

// The workers and their slots are made when a run first hands work out, and kept for the runs
// after it: a session that never searches that far costs what one thread costs.
void MakeWorkers() {
  static bool stop_at_exit = false;
  if (!stop_at_exit) {
    std::atexit(StopWorkers);  // the workers must not outlive what they wait on
    stop_at_exit = true;
  }
  Pool.WorkerCount = Pool.Threads - 1;
  // Not zeroed here: the pages are touched by the threads that use them.
  Pool.Workers.reset(new Worker[Pool.WorkerCount]);
  Pool.TaskCount = Pool.WorkerCount * kTasksPerWorker;
  Pool.Tasks.reset(new Task[Pool.TaskCount]);
  for (int j = 0; j < Pool.TaskCount; ++j) Pool.Tasks[j].SlotsClear = false;
  Pool.BornAt = RunGateGeneration();  // the workers run from the next run on
  for (int i = 0; i < Pool.WorkerCount; ++i) {
    Worker& x = Pool.Workers[i];
    x.Index = i;
    x.InOrder = false;
    x.OwnWalk.S = &x.Own;
    x.W = &x.OwnWalk;
    x.News.Valid = false;
  }
  for (int i = 0; i < Pool.WorkerCount; ++i) {
    if (!StartSearchThread(i, WorkerMain)) {
      std::fprintf(stderr, "pelgo: cannot start the search's threads\n");
      std::exit(1);
    }
  }
}

}  // namespace

void AnswerCall(Worker& x) {
  Task& task = *x.Current;
  if (Park(task)) {
    x.Parked = true;
    while (StateOf(task) == TaskState::kParked) Spin(Meeting::kTakeOver);
  } else if (StateOf(task) == TaskState::kCancelling) {
    Drop(task);
  }
  x.Stop = true;
}

bool AnswerStep(Worker& x) {
  Task& task = *x.Current;
  if (StateOf(task) != TaskState::kGoingOn) {
    AnswerCall(x);
    return false;
  }
  const SearchStateData& s = x.Own;
  const int depth = s.SearchDepth;
  // What it handed out was explored with the old length.
  for (int j = x.Root; j < depth; ++j) WithdrawSplits(x.Frames[j]);
  const ReplayEnd end = LogHolds(x.Trace, x.Log, x.Steps)
                            ? ReplayOwn(x, task.Next.LengthToBeat, depth)
                            : ReplayEnd{false, kNoUnwind, 0};
  if (!end.Held) {
    x.Restart = true;
    x.Stop = true;
    return false;
  }
  if (!TakeNextState(x, task)) {
    x.Stop = true;
    return false;
  }
  // A node of its path that the new walk cuts, or the one it is about to enter.
  if (end.Cut < depth) {
    x.UnwindTo = end.Cut - 1;
    return false;
  }
  if (depth > x.Root && s.CumLength[depth] + s.RestBound[depth] >= end.Length) {
    x.UnwindTo = depth - 1;
    return false;
  }
  return true;
}

bool CarryRecord(Worker& x, int64_t step, const PointId* path, const int32_t* cum) {
  SearchStateData& s = x.Own;
  const int n = s.AddressCount;
  Meet(Meeting::kNews);
  {
    std::lock_guard<std::mutex> lock(x.NewsLock);
    MetRecord& news = x.News;
    news.Valid = true;
    std::memcpy(news.Path, path, sizeof(PointId) * (n + 1));
    std::memcpy(news.Cum, cum, sizeof(int32_t) * (n + 1));
    news.Found.Set({s.LengthToBeat, s.BestCum}, n);
  }
  Pool.Pending.fetch_or(kNewsBit, std::memory_order_release);
  SubtreeTrace& t = x.Trace;
  if (s.BestCum[1] == kNoRecord || t.RecordCount == kMaxCarried) {
    const bool carried = t.RecordCount > 0;
    std::memcpy(x.Current->FirstPath, carried ? t.Records[0].Path : path,
                sizeof(PointId) * (n + 1));
    std::memcpy(x.Current->FirstCum, carried ? t.Records[0].Cum : cum, sizeof(int32_t) * (n + 1));
    x.Stop = true;
    x.Failed = true;
    return false;
  }
  CarriedRecord& rec = t.Records[t.RecordCount++];
  rec.Step = step;
  std::memcpy(rec.Path, path, sizeof(PointId) * (n + 1));
  std::memcpy(rec.Cum, cum, sizeof(int32_t) * (n + 1));
  std::memcpy(s.BestCum, cum, sizeof(int32_t) * (n + 1));
  s.LengthToBeat = cum[n];
  // The record's redraw drops every grey owed: the masks start again after it.
  ClearSegments(t);
  x.MaskFrom = step + 1;
  WithdrawStale(x, x.Root, s.SearchDepth);
  return true;
}

bool ComposeSpan(Worker& x, const SpanView& v) {
  const int64_t offset = x.Steps;
  const SubtreeTrace& span = *v.Trace;
  for (int i = 0; i < span.RecordCount; ++i) {
    const CarriedRecord& rec = span.Records[i];
    if (!CarryRecord(x, offset + rec.Step, rec.Path, rec.Cum)) return false;
  }
  SubtreeTrace& t = x.Trace;
  const int shift = static_cast<int>(offset % kProgressEvery);
  for (int i = 0; i < span.TouchedCount; ++i) {
    NoteSegmentMask(t, span.Touched[i], ShiftResidues(span.TouchedMask[i], shift));
  }
  // Any of the last 20 steps after the span must be rebuilt from a snapshot no more than a ring
  // behind: both snapshots become the path at the earliest of them (taken from the span, or from
  // the worker's own steps before the ring is overwritten, or the root's at step 0).
  const int64_t end = offset + v.Steps;
  const int64_t at = std::max<int64_t>(end - (kProgressEvery - 1), 0);
  Snapshot snap;
  snap.Step = at;
  if (at > offset) {
    snap.Depth = static_cast<int16_t>(PathAt(v, at - offset, snap.Path));
  } else if (at > 0) {
    const SpanView own = {x.Steps, &x.Trace};
    snap.Depth = static_cast<int16_t>(PathAt(own, at, snap.Path));
  } else {
    snap.Depth = static_cast<int16_t>(x.Root - 1);
    std::memcpy(snap.Path, x.Own.SearchPath, sizeof(PointId) * x.Root);
  }
  for (int64_t s = v.Steps > kRingSize ? v.Steps - kRingSize + 1 : 1; s <= v.Steps; ++s) {
    t.Ring[(offset + s) & (kRingSize - 1)] = span.Ring[s & (kRingSize - 1)];
  }
  t.Snapshots[0] = snap;
  t.Snapshots[1] = snap;
  x.Steps += v.Steps;
  return true;
}

void StartWorkers() {
  if (Pool.WorkerCount == 0) MakeWorkers();
  Pool.Started = true;
  Pool.RunActive.store(true, std::memory_order_release);
  Pool.Busy.store(Pool.WorkerCount, std::memory_order_release);
  Meet(Meeting::kRun);
  OpenRunGate();
}

void FinishRun() {
  if (!Pool.Started) return;
  Pool.RunActive.store(false, std::memory_order_seq_cst);
  Meet(Meeting::kRun);
  for (int j = 0; j < Pool.TaskCount; ++j) {
    if (StateOf(Pool.Tasks[j]) != TaskState::kFree) {
      CallBack(Pool.Tasks[j]);
      ++SearchStats.Withdrawn;
    }
  }
  while (Pool.Busy.load(std::memory_order_acquire) > 0) YieldProcessor(Meeting::kRun);
  // Nobody else touches the slots and the workers' lines now.
  for (int j = 0; j < Pool.TaskCount; ++j) Pool.Tasks[j].State.store(TaskState::kFree);
  for (int i = 0; i < Pool.WorkerCount; ++i) {
    Worker& x = Pool.Workers[i];
    x.Line.SplitFor.store(kNobody);
    x.Line.Mailbox.store(kAwaiting);
    x.News.Valid = false;  // news of this run is not for the next
  }
  Pool.Started = false;
  // Asks and news of this run are not for the next.
  Pool.Pending.store(0, std::memory_order_relaxed);
}

void SetSearchThreads(int count) {
  count = std::clamp(count, 1, kMaxSearchThreads);
  MainWalker.W = &MainWalk;
  MainWalker.InOrder = true;
  if (count == Pool.Threads) return;
  StopWorkers();
  Pool.Threads = count;
}

int SearchThreads() {
  return Pool.Threads;
}

}  // namespace pelgo
