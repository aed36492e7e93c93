// The optimisation run: set-up, the depth-first walk, recording shorter orders and showing the
// progress. The walk visits the same steps, in the same order, as the plain rules; the levels in
// search_levels.h make each step cheap, and in addition:
// - the box test and the cuts against the length to beat are decided for all of a level's
//   candidates together, before any is tried (the length to beat only falls during the loop,
//   so a candidate cut then stays cut);
// - the progress path lives in the display's progress layer and is rasterised only when the
//   screen is shown; each old segment is greyed once per full redraw, and greys and full
//   redraws are deferred until the screen is shown;
// - the key test is asked at each step and after each branch, where its answer can change.
//
// With more than one thread, the walk in order (on the caller's thread, the only one that draws,
// beeps or reads keys) hands later subtrees of its path to workers, which explore them ahead of
// time with the record state it has then. A subtree explored with the record state that holds
// when the walk reaches it takes exactly the steps the walk would take there, so the walk then
// takes its result whole: the steps, and for the screen the path of its last 20th step and the
// segments that any of its 20th steps showed. It takes over a subtree that a worker is still in
// (the worker's path and levels become its own), and explores a subtree again itself when the
// record state differs, when the worker met a record, or when a key would be seen within it.
// Whatever the timing, the steps, records, beeps and screens are those of the one-thread walk.
#include "optimiser/search.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "optimiser/search_levels.h"
#include "platform/host.h"
#include "screen/display.h"
#include "screen/graphics.h"
#include "screen/keyboard.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pelgo {

namespace {

constexpr int kProgressEvery = 20;
constexpr int kMaxCandidates = 128;
constexpr int kSegmentKeys = kPointCount * kPointCount;
constexpr uint32_t kAllResidues = (1u << kProgressEvery) - 1;
constexpr int kRingSize = 64;       // the last steps' newest addresses, for the last 20 paths
constexpr int kSnapshotEvery = 32;  // and the whole path every 32 steps
constexpr int64_t kNever = INT64_MAX;
constexpr int kTasksPerWorker = 4;

// The walk in order without workers; the walk in order with workers; a worker ahead of it.
enum class Mode { kPlain, kFront, kAhead };

// One node on a walk's path: its candidates still to try and what the walk in order needs to hand
// them out.
struct Frame {
  uint64_t Open[2];   // candidate indexes into the level, kept by the cuts, not yet tried
  int64_t Enter;      // the walk's step count at the node's own step
  int32_t Tried;      // candidates taken so far
  uint64_t Split[2];  // candidates handed to workers (walk in order)
  int16_t TaskOf[kMaxCandidates];  // their tasks
};

struct Snapshot {
  int64_t Step;
  int16_t Depth;
  PointId Path[kMaxPosition + 1];
};

// What a worker's subtree showed, with its steps counted from 1: for each segment the residues
// mod 20 of the steps at which it was on the path (a node's segment is on the path of every step
// of its subtree), and what is needed to rebuild the path of any of the last 20 steps.
struct SpanView {
  int64_t Steps;
  const uint16_t* Touched;  // segment keys a * kPointCount + b
  int TouchedCount;
  const uint32_t* Mask;       // by segment key
  const uint16_t* Ring;       // by step mod kRingSize: depth << 7 | newest address
  const Snapshot* Snapshots;  // by (step / kSnapshotEvery) mod 2
};

enum TaskState : int {
  kFree,
  kAssigned,  // handed to a worker, not yet started
  kRunning,
  kParkRequested,  // the walk in order wants to take it over
  kParked,         // the worker waits at a step while the walk copies its state
  kCancelling,     // called back; the worker frees it
  kDone,
  kFailed,  // the worker met a record: the walk explores the subtree itself
};

struct Task {
  std::atomic<int> State{kFree};
  int Worker;
  int Depth;      // the frame it was handed from; the subtree's root is at Depth + 1
  int Candidate;  // index in that frame's level
  PointId Path[kMaxPosition + 1];  // the root's path, depths 0..Depth + 1
  int32_t LengthToBeat;            // the record state it is explored with
  int32_t BestCum[kMaxPosition + 1];
  // The result, once done.
  int64_t Steps;
  int TouchedCount;
  uint16_t Touched[kSegmentKeys];
  uint32_t Mask[kSegmentKeys];
  uint16_t Ring[kRingSize];
  Snapshot Snapshots[2];
};

struct Thread {
  Walk* W;
  Frame Frames[kMaxPosition + 1];
  // The walk in order: the mean number of steps of a subtree rooted at each depth, as it found
  // them (16 times the mean, over the last subtrees); 0 while none has ended at that depth.
  int64_t MeanSteps16[kMaxPosition + 2];
  int64_t Steps;    // the walk in order: steps of the run; a worker: steps of its subtree
  int64_t RetryAt;  // the walk in order: the step at which to look at the workers again
  bool Stop;        // a worker unwinds: called back, taken over or met a record
  bool Failed;
  // A worker's own.
  int Index;
  Task* Current;
  int ValidDepth;  // levels and path state hold for Own.SearchPath[0..ValidDepth]
  SearchStateData Own;
  Walk OwnWalk;
  uint32_t Mask[kSegmentKeys];
  uint16_t Touched[kSegmentKeys];
  int TouchedCount;
  uint16_t Ring[kRingSize];
  Snapshot Snapshots[2];
  std::atomic<int> Mailbox{-1};  // the task handed to it
  std::atomic<bool> Wants{false};
  std::thread Handle;
};

Thread MainThread;

// The workers and what they share with the walk in order.
struct PoolData {
  int Threads = 1;
  int WorkerCount = 0;
  std::unique_ptr<Thread[]> Workers;
  int TaskCount = 0;
  std::unique_ptr<Task[]> Tasks;
  std::mutex Lock;
  std::condition_variable Wake;
  uint64_t Generation = 0;  // a new run for the workers (under Lock)
  bool Quit = false;        // (under Lock)
  bool Started = false;     // the workers joined this run (walk in order only)
  std::atomic<bool> RunActive{false};
  std::atomic<bool> Pending{false};  // some worker wants work
  std::atomic<int> Busy{0};          // workers not yet back from the run
};

PoolData Pool;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// The residues mod 20 of the steps a..b.
uint32_t IntervalMask(int64_t a, int64_t b) {
  int64_t length = b - a + 1;
  if (length >= kProgressEvery) return kAllResidues;
  uint32_t m = (1u << length) - 1;
  int shift = static_cast<int>(a % kProgressEvery);
  return ((m << shift) | (m >> (kProgressEvery - shift))) & kAllResidues;
}

// The path with which step `step` (one of the last 20 of the span) was entered; returns its depth.
int PathAt(const SpanView& v, int64_t step, PointId* path) {
  const int64_t base = step & ~int64_t{kSnapshotEvery - 1};
  const Snapshot& snap = v.Snapshots[(base / kSnapshotEvery) & 1];
  int depth = snap.Depth;
  std::memcpy(path, snap.Path, sizeof(PointId) * (depth + 1));
  for (int64_t s = base + 1; s <= step; ++s) {
    uint16_t e = v.Ring[s & (kRingSize - 1)];
    depth = e >> 7;
    path[depth] = static_cast<PointId>(e & 127);
  }
  return depth;
}

// Replaces the progress path on the screen by path[0..depth].
void ShowPath(const PointId* path, int depth) {
  SearchStateData& s = SearchState;
  const int colour = RouteSet[s.RouteNumber].Colour;
  ClearStatusField();
  // The old segments are drawn over in dark grey, from the last to the first.
  while (s.ShownCount > 0) {
    GreySegment(s.ShownPath[s.ShownCount - 1], s.ShownPath[s.ShownCount]);
    --s.ShownCount;
  }
  SetColour(colour);
  while (s.ShownCount < depth) {
    ++s.ShownCount;
    s.ShownPath[s.ShownCount] = path[s.ShownCount];
  }
  ShowProgressPath(s.ShownPath, s.ShownCount, colour);
}

void ShowSearchPath() {
  ShowPath(SearchState.SearchPath, SearchState.SearchDepth);
}

// The progress display of every 20th step: the path, the route's dots and the step count.
void ShowProgress() {
  ShowSearchPath();
  ShowProgressMarks(SearchState.NodeCount);
  if (HostWantsScreen()) ShowScreen();
}

// The walk in order takes a worker's span of steps: what the progress displays at the 20th steps
// in it would have left on the screen, and the step count after it.
void ApplySpan(Thread& t, const SpanView& v) {
  SearchStateData& s = SearchState;
  const int32_t o = s.NodeCount;
  // Local step k is shown when o + k is a multiple of 20.
  const int r = static_cast<int>(((-static_cast<int64_t>(o)) % kProgressEvery + kProgressEvery) %
                                 kProgressEvery);
  const int64_t first = r == 0 ? kProgressEvery : r;
  if (first <= v.Steps) {
    const int64_t last = first + (v.Steps - first) / kProgressEvery * kProgressEvery;
    // Every display greys the path shown before it, so every segment that a display in the span
    // showed ends up grey, the last path's too (it is drawn over them until the next one).
    for (int i = 0; i < v.TouchedCount; ++i) {
      const uint16_t key = v.Touched[i];
      if ((v.Mask[key] >> r) & 1) {
        GreySegment(static_cast<PointId>(key / kPointCount),
                    static_cast<PointId>(key % kPointCount));
      }
    }
    PointId path[kMaxPosition + 1];
    const int depth = PathAt(v, last, path);
    ShowPath(path, depth);
    ShowProgressMarks(static_cast<int32_t>(o + last));
  }
  s.NodeCount = static_cast<int32_t>(o + v.Steps);
  t.Steps += v.Steps;
  SearchStats.TakenSteps += v.Steps;
  if (HostWantsScreen()) ShowScreen();
}

// Would the key test see a key by the end of a span of `steps` steps from here? A span that
// would carry the step counter past its largest value counts as yes: the walk then takes those
// steps itself.
bool KeyDueWithin(int64_t steps) {
  SearchStateData& s = SearchState;
  const int64_t end = static_cast<int64_t>(s.NodeCount) + steps;
  if (end > INT32_MAX) return true;
  const int32_t now = s.NodeCount;
  s.NodeCount = static_cast<int32_t>(end);
  const bool due = KeyPressed();
  s.NodeCount = now;
  return due;
}

inline void Derive(Walk& w, int d, int k) {
#if defined(__x86_64__) || defined(__i386__)
  if (LaneWidth == kWideLanes) {
    DeriveLevelWithoutWide(w, d, k);
    return;
  }
#endif
  DeriveLevelWithout(w, d, k);
}

template <Mode M>
void ExtendPath(Thread& t);
void TakeTask(Thread& t, int depth, int k);

// A subtree rooted at `depth` took `steps` steps.
inline void NoteSubtree(Thread& t, int depth, int64_t steps) {
  int64_t& mean = t.MeanSteps16[depth];
  mean = mean == 0 ? steps * 16 : mean + steps - mean / 16;
}
void ServiceWorkers(Thread& t);

// Calls a handed-out subtree back: its worker drops it, or the walk frees its finished result.
void Withdraw(Task& task) {
  int state = task.State.load(std::memory_order_acquire);
  for (;;) {
    if (state == kAssigned || state == kRunning) {
      if (task.State.compare_exchange_weak(state, kCancelling, std::memory_order_acq_rel)) return;
    } else if (state == kDone || state == kFailed) {
      task.State.store(kFree, std::memory_order_release);
      return;
    } else {
      return;  // already called back
    }
  }
}

template <Mode M>
void RecordImprovement(Thread& t) {
  if constexpr (M == Mode::kAhead) {
    // A record changes the screen and the record state: the walk in order finds it itself.
    t.Stop = true;
    t.Failed = true;
    return;
  } else {
    SearchStateData& s = SearchState;
    Route& route = RouteSet[s.RouteNumber];
    int n = s.AddressCount;
    route.Len = static_cast<int16_t>(s.CumLength[n]);
    ShowSearchPath();
    for (int p = 0; p <= n; ++p) {
      s.ShownPath[p] = s.SearchPath[p];
      route.Points[p] = s.SearchPath[p];
    }
    if (s.BestCum[1] < kNoRecord) {
      RedrawMapLater();  // painted when next shown: another record may come first
      Beep();
    }
    for (int d = 0; d <= kMaxPosition; ++d) s.BestCum[d] = s.CumLength[d];
    s.LengthToBeat = s.CumLength[n];
    if constexpr (M == Mode::kFront) {
      // Every subtree handed out was explored with the old record state.
      for (int d = 0; d < s.SearchDepth; ++d) {
        Frame& f = t.Frames[d];
        for (int word = 0; word < 2; ++word) {
          for (uint64_t bits = f.Split[word]; bits != 0; bits &= bits - 1) {
            Withdraw(Pool.Tasks[f.TaskOf[word * 64 + __builtin_ctzll(bits)]]);
            ++SearchStats.Withdrawn;
          }
          f.Split[word] = 0;
        }
      }
    }
    if (RecordObserver != nullptr) RecordObserver();
  }
}

// A worker at one of its steps finds the walk in order calling: it waits while its state is
// copied, or drops the subtree.
void AnswerCall(Thread& t) {
  Task& task = *t.Current;
  int state = task.State.load(std::memory_order_acquire);
  if (state == kParkRequested) {
    task.State.store(kParked, std::memory_order_release);
    while (task.State.load(std::memory_order_acquire) == kParked) Pause();
  } else if (state == kCancelling) {
    task.State.store(kFree, std::memory_order_release);
  }
  t.Stop = true;
}

// The candidates of the node SearchPath[0..SearchDepth] still to try, in order.
template <Mode M>
void RunCandidates(Thread& t, int depth) {
  Walk& w = *t.W;
  SearchStateData& s = *w.S;
  Frame& f = t.Frames[depth];
  Level& level = w.Levels[depth];
  const int n = s.AddressCount;
  const int d = depth + 1;
  const bool bounded = d + 2 < n;
  const int32_t base = s.CumLength[depth];
  const int16_t* leg = Work.PosDistance[level.LastPos];
  for (;;) {
    int k;
    if (f.Open[0] != 0) {
      k = __builtin_ctzll(f.Open[0]);
      f.Open[0] &= f.Open[0] - 1;
    } else if (f.Open[1] != 0) {
      k = 64 + __builtin_ctzll(f.Open[1]);
      f.Open[1] &= f.Open[1] - 1;
    } else {
      return;
    }
    int i = level.Pos[k];
    PointId c = s.StartOrder[i];
    int32_t cum = base + leg[i];
    int32_t bound = bounded ? ComputeRemainderBound(level, k) : 0;
    s.SearchPath[d] = c;
    s.CumLength[d] = cum;
    s.RestBound[d] = bound;
    bool split = false;
    if constexpr (M == Mode::kFront) split = ((f.Split[k / 64] >> (k % 64)) & 1) != 0;
    if (cum + bound >= s.LengthToBeat) {
      if (split) {
        f.Split[k / 64] &= ~(uint64_t{1} << (k % 64));
        Withdraw(Pool.Tasks[f.TaskOf[k]]);
        ++SearchStats.Withdrawn;
      }
      continue;
    }
    s.SearchDepth = static_cast<int16_t>(d);
    s.OnPath[c] = 1;
    w.PathDepth[c] = static_cast<int16_t>(d);
    ++f.Tried;
    if (d == n) {
      RecordImprovement<M>(t);
    } else if (split) {
      TakeTask(t, depth, k);
    } else {
      Derive(w, d, k);
      ExtendPath<M>(t);
    }
    s.OnPath[c] = 0;
    w.PathDepth[c] = kOffPath;
    s.SearchDepth = static_cast<int16_t>(depth);
    if constexpr (M == Mode::kAhead) {
      if (t.Stop) return;
    } else {
      if (KeyPressed()) return;
    }
  }
}

// One search step: extends SearchPath[0..SearchDepth] by every candidate in turn.
template <Mode M>
void ExtendPath(Thread& t) {
  Walk& w = *t.W;
  SearchStateData& s = *w.S;
  const int depth = s.SearchDepth;
  if constexpr (M == Mode::kAhead) {
    if (t.Current->State.load(std::memory_order_relaxed) != kRunning) {
      AnswerCall(t);
      return;
    }
    ++t.Steps;
    t.Ring[t.Steps & (kRingSize - 1)] = static_cast<uint16_t>(depth << 7 | s.SearchPath[depth]);
    if ((t.Steps & (kSnapshotEvery - 1)) == 0) {
      Snapshot& snap = t.Snapshots[(t.Steps / kSnapshotEvery) & 1];
      snap.Step = t.Steps;
      snap.Depth = static_cast<int16_t>(depth);
      std::memcpy(snap.Path, s.SearchPath, sizeof(PointId) * (depth + 1));
    }
  } else {
    // A counter of 32 bits that wraps around; a long enough run does get there.
    s.NodeCount = static_cast<int32_t>(static_cast<uint32_t>(s.NodeCount) + 1);
    ++t.Steps;
    if (s.NodeCount % kProgressEvery == 0) ShowProgress();
    if (depth == 0) BuildFirstLevel(w);  // deeper levels are built by the level above
  }
  Level& level = w.Levels[depth];
  PointId last = s.SearchPath[depth];
  int n = s.AddressCount;
  // The key test is asked for every candidate, and a waiting key passes over every candidate
  // from then on. Between two steps (entering a level, coming back from one) the answer can only
  // change with time, so asking at those points is the same search.
  if constexpr (M != Mode::kAhead) {
    if (KeyPressed()) return;
  }
  // The level holds exactly the positions whose address is off the path, in order, and does not
  // change while its candidates are tried: the box test can be made for all of them at once.
  const FreeSet free = FindFree(level, AddressMap.X[last], AddressMap.Y[last]);
  int d = depth + 1;
  bool bounded = d + 2 < n;
  int32_t base = s.CumLength[depth];
  const int16_t* leg = Work.PosDistance[level.LastPos];
  // Bound of the candidate at index k: 0 when at most two addresses would be off the path.
  auto bound_of = [&level, bounded](int k) {
    return bounded ? ComputeRemainderBound(level, k) : 0;
  };
  FreeSet open = free;
  // The prefix test applies to the candidate standing at position d when its path is no shorter
  // than the last record's at that depth; only the level's first candidate can stand there with
  // every earlier position on the path.
  if ((open.Bits[0] & 1) != 0 && level.Pos[0] == d && base + leg[d] >= s.BestCum[d] &&
      PrefixTest(level, d)) {
    s.SearchPath[d] = s.StartOrder[d];
    s.CumLength[d] = base + leg[d];
    s.RestBound[d] = s.LengthToBeat;
    open.Bits[0] &= ~uint64_t{1};
  }
  if (bounded && !level.BoundReady && (open.Bits[0] | open.Bits[1]) != 0) BoundLevel(w, depth);
  // The cuts against the length to beat, decided for all candidates without branching; the
  // length only falls during the loop, so a candidate cut now stays cut.
  Frame& f = t.Frames[depth];
  for (int word = 0; word < 2; ++word) {
    uint64_t kept = 0;
    for (uint64_t bits = open.Bits[word]; bits != 0; bits &= bits - 1) {
      int k = word * 64 + __builtin_ctzll(bits);
      int32_t total = base + leg[level.Pos[k]] + bound_of(k);
      kept |= static_cast<uint64_t>(total < s.LengthToBeat) << (k % 64);
    }
    f.Open[word] = kept;
  }
  f.Tried = 0;
  if constexpr (M == Mode::kAhead) {
    f.Enter = t.Steps;
  } else if constexpr (M == Mode::kFront) {
    f.Enter = t.Steps;
    f.Split[0] = f.Split[1] = 0;
    if (Pool.Pending.load(std::memory_order_relaxed) || t.Steps >= t.RetryAt) ServiceWorkers(t);
  }
  RunCandidates<M>(t, depth);
  if constexpr (M == Mode::kFront) NoteSubtree(t, depth, t.Steps - f.Enter + 1);
  if constexpr (M == Mode::kAhead) {
    if (t.Stop) return;
    // The node's segment was on the path at every step of its subtree.
    const int key = s.SearchPath[depth - 1] * kPointCount + s.SearchPath[depth];
    if (t.Mask[key] == 0) t.Touched[t.TouchedCount++] = static_cast<uint16_t>(key);
    t.Mask[key] |= IntervalMask(f.Enter, t.Steps);
  }
}

bool SameRecordState(const Task& task, const SearchStateData& s) {
  return task.LengthToBeat == s.LengthToBeat &&
         std::memcmp(task.BestCum + 1, s.BestCum + 1, sizeof(int32_t) * s.AddressCount) == 0;
}

// The walk in order continues where a worker stood: frames depth..park_depth - 1 are in the
// middle of their candidate, the node at park_depth is about to take its step.
void Resume(Thread& t, int depth, int park_depth) {
  if (depth == park_depth) {
    ExtendPath<Mode::kFront>(t);
    return;
  }
  Resume(t, depth + 1, park_depth);
  SearchStateData& s = SearchState;
  PointId c = s.SearchPath[depth + 1];
  s.OnPath[c] = 0;
  t.W->PathDepth[c] = kOffPath;
  s.SearchDepth = static_cast<int16_t>(depth);
  if (KeyPressed()) return;
  RunCandidates<Mode::kFront>(t, depth);
}

// The walk in order takes a parked worker's path, levels and frames below `depth`.
int Adopt(Thread& t, Thread& x, int depth, int64_t enter_offset) {
  SearchStateData& s = SearchState;
  const SearchStateData& xs = x.Own;
  const int park_depth = xs.SearchDepth;
  for (int d = depth + 1; d <= park_depth; ++d) {
    t.W->Levels[d] = x.W->Levels[d];
    PointId c = xs.SearchPath[d];
    s.SearchPath[d] = c;
    s.CumLength[d] = xs.CumLength[d];
    s.RestBound[d] = xs.RestBound[d];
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
    f.Split[0] = f.Split[1] = 0;
  }
  s.SearchDepth = static_cast<int16_t>(park_depth);
  return park_depth;
}

// The walk in order reaches candidate k of frame `depth`, handed to a worker, with the candidate
// already on the path.
void TakeTask(Thread& t, int depth, int k) {
  Frame& f = t.Frames[depth];
  f.Split[k / 64] &= ~(uint64_t{1} << (k % 64));
  Task& task = Pool.Tasks[f.TaskOf[k]];
  const int d = depth + 1;
  auto explore = [&t, d, k] {
    ++SearchStats.Explored;
    Derive(*t.W, d, k);
    ExtendPath<Mode::kFront>(t);
  };
  if (!SameRecordState(task, SearchState)) {
    Withdraw(task);
    explore();
    return;
  }
  int state = task.State.load(std::memory_order_acquire);
  while (state == kAssigned || state == kRunning) {
    if (task.State.compare_exchange_weak(state, kParkRequested, std::memory_order_acq_rel)) break;
  }
  while ((state = task.State.load(std::memory_order_acquire)) == kParkRequested) Pause();
  if (state == kDone) {
    const SpanView v{task.Steps, task.Touched, task.TouchedCount,
                     task.Mask,  task.Ring,    task.Snapshots};
    if (KeyDueWithin(v.Steps)) {
      task.State.store(kFree, std::memory_order_release);
      explore();
      return;
    }
    ApplySpan(t, v);
    task.State.store(kFree, std::memory_order_release);
    ++SearchStats.Taken;
    return;
  }
  if (state != kParked) {  // failed
    task.State.store(kFree, std::memory_order_release);
    explore();
    return;
  }
  Thread& x = Pool.Workers[task.Worker];
  const SpanView v{x.Steps, x.Touched, x.TouchedCount, x.Mask, x.Ring, x.Snapshots};
  if (KeyDueWithin(v.Steps)) {
    task.State.store(kFree, std::memory_order_release);
    explore();
    return;
  }
  const int64_t offset = t.Steps;
  ApplySpan(t, v);
  const int park_depth = Adopt(t, x, depth, offset);
  task.State.store(kFree, std::memory_order_release);
  ++SearchStats.Adopted;
  Resume(t, d, park_depth);
}

// The subtree a worker should take next: the first candidate not yet handed out of the deepest
// frame whose subtrees are expected to be large enough (as subtrees at that depth have been of
// late, or as this node's have been so far), so that the workers explore just ahead of the walk
// in order.
bool ChooseCandidate(Thread& t, int* frame, int* candidate) {
  const SearchStateData& s = SearchState;
  const int n = s.AddressCount;
  int chosen = -1;
  for (int j = s.SearchDepth; j >= 0; --j) {
    if (j + 1 >= n) continue;  // its candidates complete the order
    const Frame& f = t.Frames[j];
    const uint64_t avail0 = f.Open[0] & ~f.Split[0];
    const uint64_t avail1 = f.Open[1] & ~f.Split[1];
    if ((avail0 | avail1) == 0) continue;
    // A heavy subtree shows in its own frames: the steps since the node's entry per candidate
    // taken so far.
    const int64_t own = (t.Steps - f.Enter + 1) / (f.Tried > 0 ? f.Tried : 1);
    const int64_t mean = t.MeanSteps16[j + 1] / 16;
    if ((own > mean ? own : mean) >= SearchTuning.MinTaskSteps) {
      chosen = j;
      break;
    }
  }
  if (chosen < 0) return false;
  const int j = chosen;
  const Frame& f = t.Frames[j];
  const Level& level = t.W->Levels[j];
  const bool bounded = j + 3 < n;
  const int16_t* leg = Work.PosDistance[level.LastPos];
  for (int word = 0; word < 2; ++word) {
    for (uint64_t bits = f.Open[word] & ~f.Split[word]; bits != 0; bits &= bits - 1) {
      const int k = word * 64 + __builtin_ctzll(bits);
      const int32_t bound = bounded ? ComputeRemainderBound(level, k) : 0;
      if (s.CumLength[j] + leg[level.Pos[k]] + bound < s.LengthToBeat) {
        *frame = j;
        *candidate = k;
        return true;
      }
    }
  }
  return false;
}

void StartWorkers() {
  Pool.Started = true;
  Pool.RunActive.store(true, std::memory_order_release);
  Pool.Busy.store(Pool.WorkerCount, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(Pool.Lock);
    ++Pool.Generation;
  }
  Pool.Wake.notify_all();
}

// The walk in order hands work to the workers that want some.
void ServiceWorkers(Thread& t) {
  t.RetryAt = kNever;
  if (!Pool.Started) StartWorkers();
  Pool.Pending.store(false, std::memory_order_seq_cst);
  const SearchStateData& s = SearchState;
  for (int i = 0; i < Pool.WorkerCount; ++i) {
    Thread& x = Pool.Workers[i];
    if (!x.Wants.load(std::memory_order_acquire)) continue;
    int slot = -1;
    for (int j = 0; j < Pool.TaskCount; ++j) {
      if (Pool.Tasks[j].State.load(std::memory_order_acquire) == kFree) {
        slot = j;
        break;
      }
    }
    int frame, k;
    if (slot < 0 || !ChooseCandidate(t, &frame, &k)) {
      t.RetryAt = t.Steps + 64;
      return;
    }
    Task& task = Pool.Tasks[slot];
    task.Worker = i;
    task.Depth = frame;
    task.Candidate = k;
    std::memcpy(task.Path, s.SearchPath, sizeof(PointId) * (frame + 1));
    task.Path[frame + 1] = s.StartOrder[t.W->Levels[frame].Pos[k]];
    task.LengthToBeat = s.LengthToBeat;
    std::memcpy(task.BestCum, s.BestCum, sizeof(int32_t) * (s.AddressCount + 1));
    task.State.store(kAssigned, std::memory_order_relaxed);
    Frame& f = t.Frames[frame];
    f.Split[k / 64] |= uint64_t{1} << (k % 64);
    f.TaskOf[k] = static_cast<int16_t>(slot);
    x.Wants.store(false, std::memory_order_relaxed);
    x.Mailbox.store(slot, std::memory_order_release);
    ++SearchStats.Handed;
  }
}

// The run is over: every subtree still handed out is called back, and the workers are idle
// before the tables of the next run are written.
void FinishRun() {
  if (!Pool.Started) return;
  Pool.RunActive.store(false, std::memory_order_seq_cst);
  for (int j = 0; j < Pool.TaskCount; ++j) {
    if (Pool.Tasks[j].State.load(std::memory_order_acquire) != kFree) {
      Withdraw(Pool.Tasks[j]);
      ++SearchStats.Withdrawn;
    }
  }
  while (Pool.Busy.load(std::memory_order_acquire) > 0) std::this_thread::yield();
  // Done and failed results that came in after the call-back.
  for (int j = 0; j < Pool.TaskCount; ++j) Withdraw(Pool.Tasks[j]);
  Pool.Started = false;
  Pool.Pending.store(false, std::memory_order_relaxed);
}

// A worker puts its walk on the task's root path, keeping the levels of the path it shares with
// its last one.
void PrepareWalk(Thread& x, const Task& task) {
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
    s.CumLength[d] =
        s.CumLength[d - 1] + Work.PosDistance[Work.FirstPos[c]][Work.FirstPos[task.Path[d - 1]]];
    const Level& parent = w.Levels[d - 1];
    int k = 0;
    while (parent.Pos[k] != Work.FirstPos[c]) ++k;
    Derive(w, d, k);
    s.OnPath[c] = 1;
    w.PathDepth[c] = static_cast<int16_t>(d);
  }
  s.SearchDepth = static_cast<int16_t>(root);
  x.ValidDepth = root;
}

void RunTask(Thread& x, Task& task) {
  SearchStateData& s = x.Own;
  const int root = task.Depth + 1;  // the task is not to be read once it is given back
  PrepareWalk(x, task);
  s.LengthToBeat = task.LengthToBeat;
  std::memcpy(s.BestCum, task.BestCum, sizeof(int32_t) * (s.AddressCount + 1));
  int state = kAssigned;
  if (!task.State.compare_exchange_strong(state, kRunning, std::memory_order_acq_rel) &&
      state == kCancelling) {
    task.State.store(kFree, std::memory_order_release);
    return;
  }
  x.Current = &task;
  x.Steps = 0;
  x.Stop = false;
  x.Failed = false;
  Snapshot& snap = x.Snapshots[0];
  snap.Step = 0;
  snap.Depth = task.Depth;
  std::memcpy(snap.Path, s.SearchPath, sizeof(PointId) * (task.Depth + 1));
  ExtendPath<Mode::kAhead>(x);
  if (!x.Stop) {
    task.Steps = x.Steps;
    task.TouchedCount = x.TouchedCount;
    for (int i = 0; i < x.TouchedCount; ++i) {
      const uint16_t key = x.Touched[i];
      task.Touched[i] = key;
      task.Mask[key] = x.Mask[key];
    }
    std::memcpy(task.Ring, x.Ring, sizeof task.Ring);
    std::memcpy(task.Snapshots, x.Snapshots, sizeof task.Snapshots);
  }
  for (int i = 0; i < x.TouchedCount; ++i) x.Mask[x.Touched[i]] = 0;
  x.TouchedCount = 0;
  if (!x.Stop || x.Failed) {
    const int outcome = x.Failed ? kFailed : kDone;
    state = kRunning;
    if (!task.State.compare_exchange_strong(state, outcome, std::memory_order_acq_rel)) {
      // Called back meanwhile; a walk that wants to take it over takes the outcome instead.
      task.State.store(state == kCancelling ? kFree : outcome, std::memory_order_release);
    }
  }
  // Unwinding took the path back to the root; the root itself stays on it.
  s.SearchDepth = static_cast<int16_t>(root);
}

void WorkerMain(Thread& x, uint64_t seen) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(Pool.Lock);
      Pool.Wake.wait(lock, [&seen] { return Pool.Quit || Pool.Generation != seen; });
      if (Pool.Quit) return;
      seen = Pool.Generation;
    }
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
    while (Pool.RunActive.load(std::memory_order_acquire)) {
      x.Mailbox.store(-1, std::memory_order_relaxed);
      x.Wants.store(true, std::memory_order_seq_cst);
      Pool.Pending.store(true, std::memory_order_seq_cst);
      int slot;
      int spins = 0;
      while ((slot = x.Mailbox.load(std::memory_order_acquire)) < 0 &&
             Pool.RunActive.load(std::memory_order_acquire)) {
        if (++spins < 256) {
          Pause();
        } else {
          std::this_thread::yield();
        }
      }
      if (slot < 0) break;
      RunTask(x, Pool.Tasks[slot]);
    }
    x.Wants.store(false, std::memory_order_relaxed);
    Pool.Busy.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void StopWorkers() {
  if (Pool.WorkerCount == 0) return;
  {
    std::lock_guard<std::mutex> lock(Pool.Lock);
    Pool.Quit = true;
  }
  Pool.Wake.notify_all();
  for (int i = 0; i < Pool.WorkerCount; ++i) Pool.Workers[i].Handle.join();
  Pool.Workers.reset();
  Pool.Tasks.reset();
  Pool.WorkerCount = 0;
  Pool.TaskCount = 0;
  Pool.Quit = false;
}

}  // namespace

void SetSearchThreads(int count) {
  if (count < 1) count = 1;
  if (count > kMaxSearchThreads) count = kMaxSearchThreads;
  MainThread.W = &MainWalk;
  if (count == Pool.Threads && Pool.WorkerCount == count - 1) return;
  static bool stop_at_exit = false;
  if (!stop_at_exit) {
    std::atexit(StopWorkers);  // the workers must not outlive what they wait on
    stop_at_exit = true;
  }
  StopWorkers();
  Pool.Threads = count;
  if (count == 1) return;
  Pool.WorkerCount = count - 1;
  Pool.Workers = std::make_unique<Thread[]>(Pool.WorkerCount);
  Pool.TaskCount = Pool.WorkerCount * kTasksPerWorker;
  Pool.Tasks = std::make_unique<Task[]>(Pool.TaskCount);
  for (int i = 0; i < Pool.WorkerCount; ++i) {
    Thread& x = Pool.Workers[i];
    x.Index = i;
    x.OwnWalk.S = &x.Own;
    x.W = &x.OwnWalk;
    x.Handle = std::thread(WorkerMain, std::ref(x), Pool.Generation);  // runs from the next on
  }
}

int SearchThreads() {
  return Pool.Threads;
}

void OptimiseRoute(int16_t r) {
  SearchStateData& s = SearchState;
  const Route& route = RouteSet[r];
  int n = route.Count;
  s.RouteNumber = r;
  s.NodeCount = 0;
  HostFollowSteps(&s.NodeCount);
  for (int p = 0; p <= n; ++p) s.StartOrder[p] = route.Points[p];
  for (int p = 1; p <= n; ++p) {
    s.OnPath[s.StartOrder[p]] = 0;
    s.CumLength[p] = 0;
    s.BestCum[p] = kNoRecord;
  }
  s.SearchDepth = 0;
  s.AddressCount = static_cast<int16_t>(n);
  s.ShownCount = static_cast<int16_t>(n);
  for (int p = 0; p <= n; ++p) s.ShownPath[p] = s.StartOrder[p];
  // The route's length as the last redraw computed it, but in 32 bits: Len wraps for a route
  // longer than 32767, and a wrapped length to beat would cut every branch.
  s.LengthToBeat = RouteLengthWide(r);
  IndexPositions();
  if (LaneWidth == 0) {
#if defined(__x86_64__) || defined(__i386__)
    LaneWidth = HasWideLanes() ? kWideLanes : kLanes;
#else
    LaneWidth = kLanes;
#endif
  }
  BeginProgress(s.StartOrder + 1, n);
  Thread& t = MainThread;
  t.W = &MainWalk;
  t.Steps = 0;
  std::memset(t.MeanSteps16, 0, sizeof t.MeanSteps16);
  // Spans replace many progress displays by one, which needs greys that may be drawn in any order.
  if (Pool.WorkerCount > 0 && GreysInAnyOrder()) {
    t.RetryAt = SearchTuning.StartSteps;
    ExtendPath<Mode::kFront>(t);
    FinishRun();
  } else {
    ExtendPath<Mode::kPlain>(t);
  }
  EndProgress();
  Beep();
  while (KeyPressed()) ReadKey();
}

}  // namespace pelgo
