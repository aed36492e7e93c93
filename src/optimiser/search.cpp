// The optimisation run: set-up, the depth-first walk, recording shorter orders and showing the
// progress. The walk visits the same steps, in the same order, as the plain rules; the levels in
// search_levels.h make each step cheap, and in addition:
// - the cuts against the length to beat are decided for all of a level's candidates together,
//   and then the box test for those kept, before any is tried (the length to beat only falls
//   during the loop, so a candidate cut then stays cut);
// - the progress path lives in the display's progress layer and is rasterised only when the
//   screen is shown; each old segment is greyed once per full redraw, and greys and full
//   redraws are deferred until the screen is shown;
// - the key test is asked at each step and after each branch, where its answer can change.
//
// With more than one thread, the walk in order (on the caller's thread, the only one that draws,
// beeps or reads keys) hands later subtrees of its path to workers, which explore them ahead of
// time with the record state it has then; a worker asked by another hands out later subtrees of
// its own in the same way. A subtree explored with the record state that holds when the walk
// reaches it takes exactly the steps the walk would take there, so the walk then takes its
// result whole: the steps, the records the worker met (each written, shown and beeped at its
// step), and for the screen the path of its last 20th step and the segments that its 20th steps
// after its last record showed. A worker that meets a record goes on with the record state it
// gives and tells the walk, which hands out what comes after it with that state. Once a run
// with records has taken LeadSteps steps, the walk hands out nothing further ahead than the last
// record is behind, or LeadSteps if more (work there would likely be called back), and idle
// workers split one another's subtrees instead. The walk takes over a subtree that a worker is
// still in (the worker's path, levels and frames become its own), and explores a subtree again
// itself when the record state differs, when the worker met the run's first record or more than it
// carries, or when a key would be seen within it.
//
// A record only lowers the length to beat, and a subtree's walk with a lower length takes a subset
// of the steps it takes with a higher one, in the same order: those whose node and every ancestor
// in the subtree were tested below the lower length (no other cut depends on it, except the prefix
// test). So each worker logs its steps with the length its cut compared, and after a record the
// subtrees explored with an older state are not all lost: a running one goes on with the new state
// from where it stands once its worker has rebuilt its steps so far from the log, and a finished
// one's result is rebuilt from its log when the walk reaches it. Whatever the timing, the steps,
// records, beeps and screens are those of the one-thread walk.
#include "optimiser/search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "optimiser/search_levels.h"
#include "platform/host.h"
#include "platform/signals.h"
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
constexpr int kNothing = -2;        // a mailbox's answer: no work to hand out
constexpr int kGone = -3;           // a mailbox whose worker has left the run
constexpr int kAnswering = -4;      // a worker answers the question of another
constexpr int64_t kNever = INT64_MAX;
// Finished subtrees wait in their tasks until the walk in order reaches them; with four a
// worker, idle workers often found no task free to be handed one in (route 4 of the sample took
// a fifth longer).
constexpr int kTasksPerWorker = 8;
constexpr int kMaxCarried = 64;  // records a worker's result carries; one meeting more fails
// A worker's steps in its subtree are logged up to this many, so that it can go on with a lower
// length to beat without starting again.
constexpr int kLogSize = 1 << 16;
constexpr int kTaskLogSize = 1 << 14;  // and a finished subtree's, in its task
constexpr int kNoUnwind = INT32_MAX;
// A worker's walk recurses once per address on its path, up to 120 levels; as the program's
// thread, it gets far more stack than that needs (only the pages touched are used).
constexpr size_t kWorkerStackBytes = 16 << 20;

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

// A record a worker met and kept: its step counted from its subtree's first, the order and its
// lengths from the depot.
struct CarriedRecord {
  int64_t Step;
  PointId Path[kMaxPosition + 1];
  int32_t Cum[kMaxPosition + 1];
};

// What a worker's subtree showed, with its steps counted from 1: the records it met (never the
// run's first), for each segment the residues mod 20 of the steps after the last record at which
// it was on the path (a node's segment is on the path of every step of its subtree), and what is
// needed to rebuild the path of any of the last 20 steps. A record's full redraw drops every grey
// owed, so nothing shown before it matters to the screen after it.
struct SpanView {
  int64_t Steps;
  const CarriedRecord* Records;
  int RecordCount;
  const uint16_t* Touched;  // segment keys a * kPointCount + b
  int TouchedCount;
  const uint32_t* Mask;       // by segment key
  const uint16_t* Ring;       // by step mod kRingSize: depth << 7 | newest address
  const Snapshot* Snapshots;  // two, no further behind any of the last 20 steps than the ring
                              // reaches; one at step 0 is the path the first step extends
};

enum TaskState : int {
  kFree,
  kAssigned,  // handed to a worker, not yet started
  kRunning,
  kParkRequested,  // the walk in order wants to take it over
  kParked,         // the worker waits at a step while the walk copies its state
  kCancelling,     // called back; the worker frees it
  kRebound,        // the walk in order asks the worker to go on with the record state in Next*
  kDone,
  kFailed,  // the worker met the run's first record, or more than it carries: the walk explores
            // the subtree itself
};

// Each task, and its result, starts a cache line of its own: a worker reads its task's state at
// every step.
struct alignas(64) Task {
  std::atomic<int> State{kFree};
  int Worker;
  int Depth;      // the frame it was handed from; the subtree's root is at Depth + 1
  int Candidate;  // index in that frame's level
  PointId Path[kMaxPosition + 1];  // the root's path, depths 0..Depth + 1
  int32_t LengthToBeat;            // the record state it is explored with
  int32_t BestCum[kMaxPosition + 1];
  int32_t NextLength;  // a lower record state to go on with, while kRebound
  int32_t NextBest[kMaxPosition + 1];
  // The result, once done.
  alignas(64) int64_t Steps;
  int RecordCount;
  CarriedRecord Records[kMaxCarried];
  int TouchedCount;
  uint16_t Touched[kSegmentKeys];
  uint32_t Mask[kSegmentKeys];
  uint16_t Ring[kRingSize];
  Snapshot Snapshots[2];
  bool MasksClear;  // Mask is 0 but at Touched
  // Its worker's log, while it holds every step: a later record state's result is found from it.
  bool LogValid;
  uint16_t LogNode[kTaskLogSize];
  int32_t LogTest[kTaskLogSize];
  // When failed: the first record its worker met, the first of the subtree in the walk's order
  // if the record state was right.
  PointId HintPath[kMaxPosition + 1];
  int32_t HintCum[kMaxPosition + 1];
};

// A record a worker met, with the record state it was met in. When that is the state the walk in
// order expects there, it expects to find the record when it gets there: subtrees after it in the
// walk's order are handed out with the record state it gives.
struct Hint {
  bool Valid;
  PointId Path[kMaxPosition + 1];
  int32_t Cum[kMaxPosition + 1];
  int32_t FoundLength;
  int32_t FoundBest[kMaxPosition + 1];
};

struct alignas(64) Thread {
  Walk* W;
  Frame Frames[kMaxPosition + 1];
  // The walk in order: the mean number of steps of a subtree rooted at each depth, as it found
  // them (16 times the mean, over the last subtrees); 0 while none has ended at that depth.
  int64_t MeanSteps16[kMaxPosition + 2];
  int64_t Steps;     // the walk in order: steps of the run; a worker: steps of its subtree
  int64_t RetryAt;   // the walk in order: the step at which to look at the workers again
  int64_t RecordAt;  // the walk in order: its step count at the last record
  int64_t SwitchIn;  // the walk in order: steps alone before it starts handing out work
  bool Switching;    // the walk in order unwinds to go on with workers
  Hint Expected;     // the walk in order: the record it expects next
  bool Stop;         // a worker unwinds: called back, taken over or met a record
  bool Failed;
  bool Parked;  // its frames now belong to the walk that took it over
  // A worker's own.
  int Index;
  int Root;  // depth of its subtree's root
  Task* Current;
  int ValidDepth;  // levels and path state hold for Own.SearchPath[0..ValidDepth]
  SearchStateData Own;
  Walk OwnWalk;
  int RecordCount;  // the records met in its subtree so far
  CarriedRecord Records[kMaxCarried];
  int64_t MaskFrom;  // the first step after the last record: the masks cover the steps from it
  std::mutex NewsLock;
  Hint News;  // the latest record it met, until the walk in order reads it
  uint32_t Mask[kSegmentKeys];
  uint16_t Touched[kSegmentKeys];
  int TouchedCount;
  uint16_t Ring[kRingSize];
  Snapshot Snapshots[2];
  // Every step of its subtree so far, while it holds them all (LogValid): the node as the ring has
  // it and the length its cut compared, path length plus bound. With a lower length to beat, the
  // subtree's steps are those of the log whose node and ancestors stay below it.
  bool LogValid;
  bool Restart;  // a worker unwinds to explore its subtree again with the record state in Next*
  int UnwindTo;  // a worker unwinds to the node at this depth, which goes on with its candidates
  uint16_t LogNode[kLogSize];
  int32_t LogTest[kLogSize];
  // Asked and answered by other threads: a cache line away from what it writes at each step.
  alignas(64) std::atomic<int> Mailbox{-1};  // the task handed to it
  std::atomic<bool> Wants{false};
  std::atomic<int> SplitFor{-1};  // a worker that asks it for part of its subtree
  std::atomic<bool> Exploring{false};
  pthread_t Handle;
  uint64_t FirstSeen;  // the generation before the worker's first run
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
  // Read and written by every thread: a cache line of their own, away from the walk's state.
  alignas(64) std::atomic<bool> RunActive{false};
  std::atomic<bool> Pending{false};  // some worker wants work or met a record
  std::atomic<bool> News{false};     // some worker met a record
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
  const Snapshot& a = v.Snapshots[0];
  const Snapshot& b = v.Snapshots[1];
  const Snapshot& snap = a.Step > step ? b : b.Step > step ? a : a.Step > b.Step ? a : b;
  int depth = snap.Depth;
  std::memcpy(path, snap.Path, sizeof(PointId) * (depth + 1));
  for (int64_t s = snap.Step + 1; s <= step; ++s) {
    uint16_t e = v.Ring[s & (kRingSize - 1)];
    depth = e >> 7;
    path[depth] = static_cast<PointId>(e & 127);
  }
  return depth;
}

// What the walk in order knows about the progress path on the screen, so that a display copies
// and greys only what changed: SearchPath[1..PathChanged - 1] has not been written since the
// path was shown, and the first ShownGreyed segments of ShownPath are grey already.
struct alignas(64) ShownData {
  int PathChanged;
  int ShownGreyed;
};
ShownData Shown;

// Replaces the progress path on the screen by path[0..depth], whose first `unchanged` entries
// are those of the path shown.
void ShowPath(const PointId* path, int depth, int unchanged) {
  SearchStateData& s = SearchState;
  const int colour = RouteSet[s.RouteNumber].Colour;
  ClearStatusField();
  // The old segments are drawn over in dark grey, from the last to the first; those grey since
  // the last full redraw stay grey while greys may be drawn in any order.
  int same = unchanged < s.ShownCount ? unchanged : s.ShownCount;
  if (same < 0 || !GreysInAnyOrder()) same = 0;
  const int grey = same < Shown.ShownGreyed ? same : Shown.ShownGreyed;
  while (s.ShownCount > grey) {
    GreySegment(s.ShownPath[s.ShownCount - 1], s.ShownPath[s.ShownCount]);
    --s.ShownCount;
  }
  SetColour(colour);
  while (s.ShownCount < depth) {
    ++s.ShownCount;
    s.ShownPath[s.ShownCount] = path[s.ShownCount];
  }
  Shown.ShownGreyed = same < depth ? same : depth;
  ShowProgressPath(s.ShownPath, s.ShownCount, colour);
}

void ShowSearchPath() {
  ShowPath(SearchState.SearchPath, SearchState.SearchDepth, Shown.PathChanged - 1);
  Shown.PathChanged = kMaxPosition + 1;
}

// The progress display of every 20th step: the path, the route's dots and the step count.
void ShowProgress() {
  ShowSearchPath();
  ShowProgressMarks(SearchState.NodeCount);
  if (HostWantsScreen()) ShowScreen();
}

template <Mode M>
void WriteRecord(Thread& t, const PointId* path, const int32_t* cum);

// The walk in order takes a worker's span of steps: each record in it at its step, what the
// progress displays at the 20th steps after the last record would have left on the screen, and
// the step count after it.
void ApplySpan(Thread& t, const SpanView& v) {
  SearchStateData& s = SearchState;
  const int32_t o = s.NodeCount;
  const int64_t base = t.Steps;
  int64_t from = 0;  // the span's steps up to here are applied
  for (int i = 0; i < v.RecordCount; ++i) {
    const CarriedRecord& rec = v.Records[i];
    from = rec.Step;
    s.NodeCount = static_cast<int32_t>(o + from);
    t.Steps = base + from;
    WriteRecord<Mode::kFront>(t, rec.Path, rec.Cum);
    ++SearchStats.Carried;
  }
  if (v.RecordCount > SearchStats.MostCarried) SearchStats.MostCarried = v.RecordCount;
  // Local step k is shown when o + k is a multiple of 20.
  const int r = static_cast<int>(((-static_cast<int64_t>(o)) % kProgressEvery + kProgressEvery) %
                                 kProgressEvery);
  int64_t first = r == 0 ? kProgressEvery : r;
  if (first <= from) first += ((from - first) / kProgressEvery + 1) * kProgressEvery;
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
    ShowPath(path, depth, 0);
    Shown.PathChanged = 0;  // the path shown is not the walk's
    ShowProgressMarks(static_cast<int32_t>(o + last));
  }
  s.NodeCount = static_cast<int32_t>(o + v.Steps);
  t.Steps = base + v.Steps;
  SearchStats.TakenSteps += v.Steps;
  if (HostWantsScreen()) ShowScreen();
}

bool CarryRecord(Thread& t, int64_t step, const PointId* path, const int32_t* cum);

// A worker takes a span of a subtree of its own: its records, its steps, the residues of its
// segments, and its last steps for rebuilding paths, all after the worker's own. False when the
// worker fails at one of the records instead.
bool ComposeSpan(Thread& t, const SpanView& v) {
  const int64_t offset = t.Steps;
  for (int i = 0; i < v.RecordCount; ++i) {
    const CarriedRecord& rec = v.Records[i];
    if (!CarryRecord(t, offset + rec.Step, rec.Path, rec.Cum)) return false;
  }
  const int shift = static_cast<int>(offset % kProgressEvery);
  for (int i = 0; i < v.TouchedCount; ++i) {
    const uint16_t key = v.Touched[i];
    const uint32_t m = v.Mask[key];
    if (t.Mask[key] == 0) t.Touched[t.TouchedCount++] = key;
    t.Mask[key] |= ((m << shift) | (m >> (kProgressEvery - shift))) & kAllResidues;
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
    const SpanView own = {t.Steps, nullptr, 0, nullptr, 0, nullptr, t.Ring, t.Snapshots};
    snap.Depth = static_cast<int16_t>(PathAt(own, at, snap.Path));
  } else {
    snap.Depth = static_cast<int16_t>(t.Root - 1);
    std::memcpy(snap.Path, t.Own.SearchPath, sizeof(PointId) * t.Root);
  }
  for (int64_t s = v.Steps > kRingSize ? v.Steps - kRingSize + 1 : 1; s <= v.Steps; ++s) {
    t.Ring[(offset + s) & (kRingSize - 1)] = v.Ring[s & (kRingSize - 1)];
  }
  t.Snapshots[0] = snap;
  t.Snapshots[1] = snap;
  t.Steps += v.Steps;
  return true;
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
    if (Work.Masked && WantsBounds(d, w.S->AddressCount))
      DeriveLevelWithBoundWide(w, d, k);
    else
      DeriveLevelWithoutWide(w, d, k);
    return;
  }
#endif
  DeriveLevelWithout(w, d, k);
}

template <Mode M>
void ExtendPath(Thread& t);
template <Mode M>
void FinishNode(Thread& t, int depth);
template <Mode M>
void TakeTask(Thread& t, int depth, int k);
void GiveWork(Thread& x);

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
    if (state == kAssigned || state == kRunning || state == kRebound) {
      if (task.State.compare_exchange_weak(state, kCancelling, std::memory_order_acq_rel)) return;
    } else if (state == kDone || state == kFailed) {
      task.State.store(kFree, std::memory_order_release);
      return;
    } else {
      return;  // already called back
    }
  }
}

void WithdrawSplits(Frame& f);

// Lets go of a subtree whose worker was asked to stop for a take-over, and of the subtrees that
// worker handed out.
void LetGo(Task& task) {
  int state = task.State.load(std::memory_order_acquire);
  for (;;) {
    if (state == kParkRequested) {
      if (task.State.compare_exchange_weak(state, kCancelling, std::memory_order_acq_rel)) return;
    } else if (state == kParked) {
      Thread& x = Pool.Workers[task.Worker];
      for (int j = x.Root; j < x.Own.SearchDepth; ++j) WithdrawSplits(x.Frames[j]);
      task.State.store(kFree, std::memory_order_release);
      return;
    } else {
      if (state == kDone || state == kFailed) task.State.store(kFree, std::memory_order_release);
      return;
    }
  }
}

// Calls back every subtree handed out from a frame.
void WithdrawSplits(Frame& f) {
  for (int word = 0; word < 2; ++word) {
    for (uint64_t bits = f.Split[word]; bits != 0; bits &= bits - 1) {
      Withdraw(Pool.Tasks[f.TaskOf[word * 64 + __builtin_ctzll(bits)]]);
    }
    f.Split[word] = 0;
  }
}

bool SameRecordState(const Task& task, const SearchStateData& s) {
  return task.LengthToBeat == s.LengthToBeat &&
         std::memcmp(task.BestCum + 1, s.BestCum + 1, sizeof(int32_t) * s.AddressCount) == 0;
}

// Whether path a[0..depth] comes before b[0..depth] in the walk's order, neither inside the other
// (the candidates of a node are taken in the order of their positions).
bool Precedes(const PointId* a, const PointId* b, int depth) {
  for (int d = 1; d <= depth; ++d) {
    if (a[d] != b[d]) return Work.FirstPos[a[d]] < Work.FirstPos[b[d]];
  }
  return false;
}

void StateExpectedAt(const Thread& t, const PointId* path, int depth, const int32_t** best,
                     int32_t* length);
bool Replayable(const Task& task, int32_t length);

// What the cut compares with the length to beat for candidate k of walk w's node at depth d: the
// path's length with the candidate's leg, plus its remainder bound.
int32_t CandidateTest(const Walk& w, int d, int k) {
  const Level& level = w.Levels[d];
  const int32_t bound = WantsBounds(d, w.S->AddressCount) ? ComputeRemainderBound(level, k) : 0;
  return w.S->CumLength[d] + Work.PosDistance[level.LastPos][level.Pos[k]] + bound;
}

// Asks the worker of the subtree at candidate k of frame d to go on with a lower length to beat
// instead of calling it back: what it explored with the higher one holds every step of the lower
// one's walk, which it finds again from its log. Only while it runs, and not when the subtree's
// root is cut by the lower length (the walk would call it back on reaching it).
template <Mode M>
bool Rebound(Thread& t, int d, int k, int32_t length, const int32_t* best) {
  const int n = t.W->S->AddressCount;
  Task& task = Pool.Tasks[t.Frames[d].TaskOf[k]];
  int state = task.State.load(std::memory_order_acquire);
  if (state != kRunning || length >= task.LengthToBeat || CandidateTest(*t.W, d, k) >= length) {
    return false;
  }
  task.NextLength = length;
  std::memcpy(task.NextBest, best, sizeof(int32_t) * (n + 1));
  if (!task.State.compare_exchange_strong(state, kRebound, std::memory_order_acq_rel)) {
    return false;
  }
  // Only the walk that handed it out reads these once the worker has started.
  task.LengthToBeat = length;
  std::memcpy(task.BestCum, best, sizeof(int32_t) * (n + 1));
  if constexpr (M == Mode::kFront) ++SearchStats.Rebounded;
  return true;
}

// After a record, the subtrees handed out from frames lowest..below - 1 with another record
// state than the one expected there go on with it, or are called back.
template <Mode M>
void WithdrawStale(Thread& t, int lowest, int below) {
  const SearchStateData& s = *t.W->S;
  for (int d = lowest; d < below; ++d) {
    Frame& f = t.Frames[d];
    for (int word = 0; word < 2; ++word) {
      for (uint64_t bits = f.Split[word]; bits != 0; bits &= bits - 1) {
        const int k = word * 64 + __builtin_ctzll(bits);
        Task& task = Pool.Tasks[f.TaskOf[k]];
        if (SameRecordState(task, s)) continue;
        const int32_t* best = s.BestCum;
        int32_t length = s.LengthToBeat;
        if constexpr (M == Mode::kFront) StateExpectedAt(t, task.Path, d + 1, &best, &length);
        if (Rebound<M>(t, d, k, length, best) || Replayable(task, length)) continue;
        Withdraw(task);
        if constexpr (M == Mode::kFront) ++SearchStats.Withdrawn;
        f.Split[word] &= ~(uint64_t{1} << (k % 64));
      }
    }
  }
}

// The walk in order records the order path[0..n] with its lengths cum[0..n]: the route, the
// screen, the beep and the record state. The path is the walk's own or one a worker carried.
template <Mode M>
void WriteRecord(Thread& t, const PointId* path, const int32_t* cum) {
  SearchStateData& s = SearchState;
  Route& route = RouteSet[s.RouteNumber];
  const int n = s.AddressCount;
  route.Len = static_cast<int16_t>(cum[n]);
  if (path == s.SearchPath) {
    ShowSearchPath();
  } else {
    ShowPath(path, n, 0);
    Shown.PathChanged = 0;  // the path shown is not the walk's
  }
  for (int p = 0; p <= n; ++p) {
    s.ShownPath[p] = path[p];
    route.Points[p] = path[p];
  }
  if (s.BestCum[1] < kNoRecord) {
    RedrawMapLater();  // painted when next shown: another record may come first
    Shown.ShownGreyed = 0;
    Beep();
  }
  std::memcpy(s.BestCum, cum, sizeof(int32_t) * (n + 1));
  s.LengthToBeat = cum[n];
  if constexpr (M == Mode::kFront) {
    t.RecordAt = t.Steps;
    // The record expected is this one, or one before it, or one after it met in the state this
    // one gives, which is still expected.
    Hint& e = t.Expected;
    if (e.Valid && (!Precedes(path, e.Path, n) || e.FoundLength != s.LengthToBeat ||
                    std::memcmp(e.FoundBest + 1, s.BestCum + 1, sizeof(int32_t) * n) != 0)) {
      e.Valid = false;
    }
    WithdrawStale<M>(t, 0, s.SearchDepth);
  }
  if (RecordObserver != nullptr) RecordObserver();
}

// A worker keeps a record met at step `step` of its subtree and goes on with the record state it
// gives, as the walk in order will. The run's first record (which does not redraw) and a record
// past those it can carry fail the subtree instead: the walk in order explores it itself, and
// meanwhile hands out what comes after the first record met with the state that one gives.
bool CarryRecord(Thread& t, int64_t step, const PointId* path, const int32_t* cum) {
  SearchStateData& s = *t.W->S;
  const int n = s.AddressCount;
  {
    std::lock_guard<std::mutex> lock(t.NewsLock);
    Hint& news = t.News;
    news.Valid = true;
    std::memcpy(news.Path, path, sizeof(PointId) * (n + 1));
    std::memcpy(news.Cum, cum, sizeof(int32_t) * (n + 1));
    news.FoundLength = s.LengthToBeat;
    std::memcpy(news.FoundBest, s.BestCum, sizeof(int32_t) * (n + 1));
  }
  Pool.News.store(true, std::memory_order_release);
  Pool.Pending.store(true, std::memory_order_release);
  if (s.BestCum[1] == kNoRecord || t.RecordCount == kMaxCarried) {
    const bool carried = t.RecordCount > 0;
    std::memcpy(t.Current->HintPath, carried ? t.Records[0].Path : path, sizeof(PointId) * (n + 1));
    std::memcpy(t.Current->HintCum, carried ? t.Records[0].Cum : cum, sizeof(int32_t) * (n + 1));
    t.Stop = true;
    t.Failed = true;
    return false;
  }
  CarriedRecord& rec = t.Records[t.RecordCount++];
  rec.Step = step;
  std::memcpy(rec.Path, path, sizeof(PointId) * (n + 1));
  std::memcpy(rec.Cum, cum, sizeof(int32_t) * (n + 1));
  std::memcpy(s.BestCum, cum, sizeof(int32_t) * (n + 1));
  s.LengthToBeat = cum[n];
  // The record's redraw drops every grey owed: the masks start again after it.
  for (int i = 0; i < t.TouchedCount; ++i) t.Mask[t.Touched[i]] = 0;
  t.TouchedCount = 0;
  t.MaskFrom = step + 1;
  WithdrawStale<Mode::kAhead>(t, t.Root, s.SearchDepth);
  return true;
}

template <Mode M>
void RecordImprovement(Thread& t) {
  if constexpr (M == Mode::kAhead) {
    const SearchStateData& s = *t.W->S;
    CarryRecord(t, t.Steps, s.SearchPath, s.CumLength);
  } else {
    WriteRecord<M>(t, SearchState.SearchPath, SearchState.CumLength);
  }
}

// The walk a thread is on; the walk in order's is known when the code is built.
template <Mode M>
[[gnu::always_inline]] inline Walk& WalkOf(Thread& t) {
  if constexpr (M == Mode::kAhead) {
    return *t.W;
  } else {
    return MainWalk;
  }
}
template <Mode M>
[[gnu::always_inline]] inline SearchStateData& StateOf(Thread& t) {
  if constexpr (M == Mode::kAhead) {
    return *t.W->S;
  } else {
    return SearchState;
  }
}

// A worker at one of its steps finds the walk in order calling: it waits while its state is
// copied, or drops the subtree.
void AnswerCall(Thread& t) {
  Task& task = *t.Current;
  int state = task.State.load(std::memory_order_acquire);
  if (state == kParkRequested &&
      task.State.compare_exchange_strong(state, kParked, std::memory_order_acq_rel)) {
    t.Parked = true;
    while (task.State.load(std::memory_order_acquire) == kParked) Pause();
  } else if (state == kCancelling) {
    task.State.store(kFree, std::memory_order_release);
  }
  t.Stop = true;
}

// A worker's or a result's segment `key` was on the path at steps from..to after the last record.
template <typename T>
inline void NoteSegment(T& t, int key, int64_t from, int64_t to) {
  if (from > to) return;
  if (t.Mask[key] == 0) t.Touched[t.TouchedCount++] = static_cast<uint16_t>(key);
  t.Mask[key] |= IntervalMask(from, to);
}

template <typename T>
void ClearSegments(T& t) {
  for (int i = 0; i < t.TouchedCount; ++i) t.Mask[t.Touched[i]] = 0;
  t.TouchedCount = 0;
}

// Keeps path[0..depth] at a worker's or a result's step `step` when the older snapshot is due.
template <typename T>
inline void TakeSnapshot(T& t, int64_t step, const PointId* path, int depth) {
  const int older = t.Snapshots[0].Step < t.Snapshots[1].Step ? 0 : 1;
  if (step - t.Snapshots[1 - older].Step >= kSnapshotEvery) {
    Snapshot& snap = t.Snapshots[older];
    snap.Step = step;
    snap.Depth = static_cast<int16_t>(depth);
    std::memcpy(snap.Path, path, sizeof(PointId) * (depth + 1));
  }
}

// A subtree rooted at depth `root` starts with one snapshot, its parent path path[0..root - 1] at
// step 0.
template <typename T>
void StartSnapshots(T& x, const PointId* path, int root) {
  Snapshot& start = x.Snapshots[0];
  start.Step = 0;
  start.Depth = static_cast<int16_t>(root - 1);
  std::memcpy(start.Path, path, sizeof(PointId) * root);
  x.Snapshots[1].Step = -1;
}

// A worker starts its subtree's walk from the root: no steps, records or segments yet.
void StartSubtree(Thread& x) {
  x.Steps = 0;
  x.RecordCount = 0;
  x.MaskFrom = 0;
  x.Stop = false;
  x.Failed = false;
  x.Parked = false;
  x.Restart = false;
  x.LogValid = true;
  x.UnwindTo = kNoUnwind;
  ClearSegments(x);
  StartSnapshots(x, x.Own.SearchPath, x.Root);
}

// Whether a worker's or a result's log holds every step of its subtree.
template <typename T>
bool LogHolds(const T& x) {
  return x.LogValid && x.Steps <= static_cast<int64_t>(sizeof x.LogTest / sizeof x.LogTest[0]);
}

// How a replay ended: whether the log held the new walk (it does not when a record shorter than
// the new length to beat was met where the new walk does not go), the depth of the node last cut
// if the new walk is still passing over its subtree, and the length to beat then.
struct ReplayEnd {
  bool Held;
  int Cut;
  int32_t Length;
};

// A subtree rooted at depth `root` below path[0..root - 1] as if explored with `length` to beat:
// the logged steps of a worker or a result whose node and ancestors stay below it, with their
// ring, snapshots and segments, and the log kept to those. A record the log met that is shorter
// than the length to beat is one for the new walk too, and from it on both walks are the same;
// the others drop out. The nodes logged at depth `open` and below are finished; the path above
// them stays open, and `frames` get the steps at which the new walk entered them. The masks cover
// the steps from *mask_from on.
template <typename T>
ReplayEnd Replay(T& x, const PointId* prefix, int root, int32_t length, int open, Frame* frames,
                 int64_t* mask_from) {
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
      NoteSegment(x, path[top - 1] * kPointCount + path[top], std::max(enter[top], from), steps);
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
  const int64_t logged = x.Steps;
  for (int64_t i = 0; i < logged; ++i) {
    if (!take_records(i)) return {false, cut, length};
    const uint16_t node = x.LogNode[i];
    const int depth = node >> 7;
    if (depth > cut) continue;
    cut = kNoUnwind;
    finish_to(depth);
    const int32_t test = x.LogTest[i];
    if (i > 0 && test >= length) {  // the root was tested by the walk that handed it out
      cut = depth;
      continue;
    }
    ++steps;
    x.LogNode[steps - 1] = node;
    x.LogTest[steps - 1] = test;
    path[depth] = static_cast<PointId>(node & 127);
    enter[depth] = steps;
    top = depth;
    x.Ring[steps & (kRingSize - 1)] = node;
    TakeSnapshot(x, steps, path, depth);
  }
  if (!take_records(logged)) return {false, cut, length};
  finish_to(open);
  for (int j = root; j <= top; ++j) frames[j].Enter = enter[j];
  x.Steps = steps;
  x.RecordCount = kept;
  *mask_from = from;
  return {true, cut, length};
}

// A worker's subtree with a lower length to beat, from its log.
ReplayEnd ReplayOwn(Thread& x, int32_t length, int open) {
  return Replay(x, x.Own.SearchPath, x.Root, length, open, x.Frames, &x.MaskFrom);
}

// A finished subtree's result for the record state s, from its log, when that holds a lower
// length to beat than the result's; false if it cannot be had so (the result is then spoilt).
bool ReplayResult(Task& task, const SearchStateData& s) {
  if (!Replayable(task, s.LengthToBeat)) return false;
  int64_t from;
  if (!Replay(task, task.Path, task.Depth + 1, s.LengthToBeat, task.Depth + 1, nullptr, &from)
           .Held) {
    return false;
  }
  task.LengthToBeat = s.LengthToBeat;
  std::memcpy(task.BestCum, s.BestCum, sizeof(int32_t) * (s.AddressCount + 1));
  return true;
}

// Whether a finished subtree's result can likely be had for `length` to beat from its log.
bool Replayable(const Task& task, int32_t length) {
  return task.State.load(std::memory_order_acquire) == kDone && length < task.LengthToBeat &&
         LogHolds(task);
}

// A worker taking a span of its own appends the span's log to its own, from step `offset`; the
// span's root, at `root_test`, was tested by the worker itself.
template <typename T>
void AppendLog(Thread& x, const T& from, int64_t offset, int32_t root_test) {
  if (!x.LogValid) return;
  if (!LogHolds(from) || offset + from.Steps > kLogSize) {
    x.LogValid = false;
    return;
  }
  std::memcpy(x.LogNode + offset, from.LogNode, sizeof(uint16_t) * from.Steps);
  std::memcpy(x.LogTest + offset, from.LogTest, sizeof(int32_t) * from.Steps);
  if (from.Steps > 0) x.LogTest[offset] = root_test;
}

// The worker of a subtree asked to go on with a lower length to beat takes that record state, or
// keeps its own if it met a record since; false when the subtree was called back meanwhile.
bool TakeNextState(Thread& x, Task& task) {
  SearchStateData& s = x.Own;
  if (x.RecordCount == 0) {
    s.LengthToBeat = task.NextLength;
    std::memcpy(s.BestCum, task.NextBest, sizeof(int32_t) * (s.AddressCount + 1));
  }
  int state = kRebound;
  if (task.State.compare_exchange_strong(state, kRunning, std::memory_order_acq_rel)) return true;
  task.State.store(kFree, std::memory_order_release);  // called back
  return false;
}

// A worker about to take a step finds its task changed. Asked to go on with a lower length to
// beat, it rebuilds its steps so far from the log and goes on from where it stands (true), or
// from the first node on its path that the new length cuts; without a log that holds, it starts
// the subtree again. Otherwise it was called back or is taken over.
bool AnswerStep(Thread& t) {
  Task& task = *t.Current;
  if (task.State.load(std::memory_order_acquire) != kRebound) {
    AnswerCall(t);
    return false;
  }
  const SearchStateData& s = t.Own;
  const int depth = s.SearchDepth;
  // What it handed out was explored with the old length.
  for (int j = t.Root; j < depth; ++j) WithdrawSplits(t.Frames[j]);
  const ReplayEnd end = LogHolds(t) ? ReplayOwn(t, task.NextLength, depth) : ReplayEnd{};
  if (!end.Held) {
    t.Restart = true;
    t.Stop = true;
    return false;
  }
  if (!TakeNextState(t, task)) {
    t.Stop = true;
    return false;
  }
  // A node of its path that the new walk cuts, or the one it is about to enter.
  if (end.Cut < depth) {
    t.UnwindTo = end.Cut - 1;
    return false;
  }
  if (depth > t.Root && s.CumLength[depth] + s.RestBound[depth] >= end.Length) {
    t.UnwindTo = depth - 1;
    return false;
  }
  return true;
}

// Whether a worker back at the node at `depth` unwinds past it; at the node it unwinds to, it goes
// on with that node's next candidates.
inline bool UnwindsPast(Thread& t, int depth) {
  if (t.UnwindTo > depth) return false;
  if (t.UnwindTo < depth) return true;
  t.UnwindTo = kNoUnwind;
  return false;
}

// The candidates of the node SearchPath[0..SearchDepth] still to try, in order.
template <Mode M>
[[gnu::always_inline]] inline void RunCandidates(Thread& t, int depth) {
  Walk& w = WalkOf<M>(t);
  SearchStateData& s = StateOf<M>(t);
  Frame& f = t.Frames[depth];
  Level& level = w.Levels[depth];
  const int n = s.AddressCount;
  const int d = depth + 1;
  const bool bounded = WantsBounds(depth, n);
  const int32_t base = s.CumLength[depth];
  const int16_t* leg = Work.PosDistance[level.LastPos];
  // Alone, the walk keeps the candidates still to try to itself; with workers they stay in the
  // frame, where the walk hands them out and a walk taking over finds them.
  uint64_t open[2] = {f.Open[0], f.Open[1]};
  uint64_t* const bits = M == Mode::kPlain ? open : f.Open;
  for (;;) {
    int k;
    if (bits[0] != 0) {
      k = __builtin_ctzll(bits[0]);
      bits[0] &= bits[0] - 1;
    } else if (bits[1] != 0) {
      k = 64 + __builtin_ctzll(bits[1]);
      bits[1] &= bits[1] - 1;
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
    if constexpr (M != Mode::kAhead) {
      if (d < Shown.PathChanged) Shown.PathChanged = d;
    }
    bool split = false;
    if constexpr (M != Mode::kPlain) split = ((f.Split[k / 64] >> (k % 64)) & 1) != 0;
    if (cum + bound >= s.LengthToBeat) {
      if (split) {
        f.Split[k / 64] &= ~(uint64_t{1} << (k % 64));
        Withdraw(Pool.Tasks[f.TaskOf[k]]);
        if constexpr (M == Mode::kFront) ++SearchStats.Withdrawn;
      }
      continue;
    }
    s.SearchDepth = static_cast<int16_t>(d);
    s.OnPath[c] = 1;
    w.PathDepth[c] = static_cast<int16_t>(d);
    if constexpr (M != Mode::kPlain) ++f.Tried;
    if (d == n) {
      RecordImprovement<M>(t);
    } else if (split) {
      TakeTask<M>(t, depth, k);
    } else {
      Derive(w, d, k);
      ExtendPath<M>(t);
      if constexpr (M == Mode::kPlain) {
        if (t.Switching) {
          // The frames keep where the walk stands, for the walk that goes on from there.
          f.Open[0] = bits[0];
          f.Open[1] = bits[1];
          return;
        }
      }
    }
    s.OnPath[c] = 0;
    w.PathDepth[c] = kOffPath;
    s.SearchDepth = static_cast<int16_t>(depth);
    if constexpr (M == Mode::kAhead) {
      if (t.Stop || UnwindsPast(t, depth)) return;
    } else {
      if (KeyPressed()) return;
    }
  }
}

// One search step: extends SearchPath[0..SearchDepth] by every candidate in turn.
template <Mode M>
void ExtendPath(Thread& t) {
  Walk& w = WalkOf<M>(t);
  SearchStateData& s = StateOf<M>(t);
  const int depth = s.SearchDepth;
  if constexpr (M == Mode::kAhead) {
    if (t.Current->State.load(std::memory_order_relaxed) != kRunning && !AnswerStep(t)) return;
    ++t.Steps;
    const uint16_t node = static_cast<uint16_t>(depth << 7 | s.SearchPath[depth]);
    t.Ring[t.Steps & (kRingSize - 1)] = node;
    if (t.Steps <= kLogSize) {
      t.LogNode[t.Steps - 1] = node;
      t.LogTest[t.Steps - 1] = s.CumLength[depth] + s.RestBound[depth];
    }
    TakeSnapshot(t, t.Steps, s.SearchPath, depth);
  } else {
    if constexpr (M == Mode::kPlain) {
      // A run long enough for the workers goes on as the walk that hands out work, from here.
      if (--t.SwitchIn < 0) {
        t.Switching = true;
        return;
      }
    }
    // A counter of 32 bits that wraps around; a long enough run does get there.
    s.NodeCount = static_cast<int32_t>(static_cast<uint32_t>(s.NodeCount) + 1);
    if constexpr (M == Mode::kFront) ++t.Steps;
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
  // change while its candidates are tried: the cuts against the length to beat and the box test
  // can be decided for all of them at once (the length only falls during the loop, so a
  // candidate cut now stays cut).
  int d = depth + 1;
  bool bounded = WantsBounds(depth, n);
  int32_t base = s.CumLength[depth];
  const int16_t* leg = Work.PosDistance[level.LastPos];
  if (bounded && !level.BoundReady && level.Count > 0) BoundLevel(w, depth);
  FreeSet open =
      KeptAndFree(level, AddressMap.X[last], AddressMap.Y[last], s.LengthToBeat - base, bounded);
  // The two words are stored apart: stored together, the compiler moves them through the stack
  // into one vector store, and the walk waits for that at every step.
  Frame& f = t.Frames[depth];
  f.Open[1] = open.Bits[1];
  // The prefix test applies to the candidate standing at position d when its path is no shorter
  // than the last record's at that depth; only the level's first candidate can stand there with
  // every earlier position on the path.
  const bool at_own_position = (open.Bits[0] & 1) != 0 && level.Pos[0] == d;
  // The test compares with the record's own lengths, which the log does not follow.
  if constexpr (M == Mode::kAhead) {
    if (at_own_position) t.LogValid = false;
  }
  if (at_own_position && base + leg[d] >= s.BestCum[d] && PrefixTest(level, d)) {
    s.SearchPath[d] = s.StartOrder[d];
    s.CumLength[d] = base + leg[d];
    s.RestBound[d] = s.LengthToBeat;
    open.Bits[0] &= ~uint64_t{1};
    if constexpr (M != Mode::kAhead) {
      if (d < Shown.PathChanged) Shown.PathChanged = d;
    }
  }
  f.Open[0] = open.Bits[0];
  if constexpr (M != Mode::kPlain) {
    f.Tried = 0;
    f.Enter = t.Steps;
    f.Split[0] = f.Split[1] = 0;
  }
  if constexpr (M == Mode::kFront) {
    if (Pool.Pending.load(std::memory_order_relaxed) || t.Steps >= t.RetryAt) ServiceWorkers(t);
  } else if constexpr (M == Mode::kAhead) {
    if (t.SplitFor.load(std::memory_order_relaxed) >= 0) GiveWork(t);
  }
  RunCandidates<M>(t, depth);
  FinishNode<M>(t, depth);
}

// After the last candidate of the node at `depth`.
template <Mode M>
void FinishNode(Thread& t, int depth) {
  Frame& f = t.Frames[depth];
  if constexpr (M == Mode::kFront) NoteSubtree(t, depth, t.Steps - f.Enter + 1);
  if constexpr (M == Mode::kAhead) {
    if (t.Stop) {
      if (!t.Parked) WithdrawSplits(f);  // after a take-over they are the other walk's
      return;
    }
    if (depth > t.UnwindTo) return;  // a lower length to beat cut it
    NoteSubtree(t, depth, t.Steps - f.Enter + 1);
    // The node's segment was on the path at every step of its subtree.
    const SearchStateData& s = *t.W->S;
    NoteSegment(t, s.SearchPath[depth - 1] * kPointCount + s.SearchPath[depth],
                f.Enter > t.MaskFrom ? f.Enter : t.MaskFrom, t.Steps);
  }
}

// A walk continues where a worker stood: frames depth..park_depth - 1 are in the middle of their
// candidate, the node at park_depth is about to take its step.
template <Mode M>
void Resume(Thread& t, int depth, int park_depth) {
  if (depth == park_depth) {
    ExtendPath<M>(t);
    return;
  }
  Resume<M>(t, depth + 1, park_depth);
  SearchStateData& s = *t.W->S;
  PointId c = s.SearchPath[depth + 1];
  s.OnPath[c] = 0;
  t.W->PathDepth[c] = kOffPath;
  s.SearchDepth = static_cast<int16_t>(depth);
  if constexpr (M == Mode::kAhead) {
    if (UnwindsPast(t, depth)) return;
    if (!t.Stop) RunCandidates<M>(t, depth);
  } else {
    if (KeyPressed()) return;
    RunCandidates<M>(t, depth);
  }
  FinishNode<M>(t, depth);
}

// A walk takes a parked worker's path, levels and frames below `depth`, with the subtrees that
// worker handed out; the frames' steps are counted from `enter_offset` on.
int Adopt(Thread& t, Thread& x, int depth, int64_t enter_offset) {
  SearchStateData& s = *t.W->S;
  const SearchStateData& xs = x.Own;
  const int park_depth = xs.SearchDepth;
  if (&t == &MainThread && depth + 1 < Shown.PathChanged) Shown.PathChanged = depth + 1;
  for (int d = depth + 1; d <= park_depth; ++d) {
    t.W->Levels[d] = x.W->Levels[d];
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
    for (int word = 0; word < 2; ++word) {
      for (uint64_t bits = f.Split[word]; bits != 0; bits &= bits - 1) {
        const int k = word * 64 + __builtin_ctzll(bits);
        f.TaskOf[k] = g.TaskOf[k];
      }
    }
  }
  s.SearchDepth = static_cast<int16_t>(park_depth);
  return park_depth;
}

// A walk reaches candidate k of frame `depth`, handed to a worker, with the candidate already on
// the path: it takes the worker's result, takes over where the worker stands, or explores the
// subtree itself.
template <Mode M>
void TakeTask(Thread& t, int depth, int k) {
  Frame& f = t.Frames[depth];
  f.Split[k / 64] &= ~(uint64_t{1} << (k % 64));
  Task& task = Pool.Tasks[f.TaskOf[k]];
  const int d = depth + 1;
  auto explore = [&t, d, k] {
    if constexpr (M == Mode::kFront) ++SearchStats.Explored;
    Derive(*t.W, d, k);
    ExtendPath<M>(t);
  };
  if (!SameRecordState(task, *t.W->S)) {
    if (!ReplayResult(task, *t.W->S)) {
      Withdraw(task);
      explore();
      return;
    }
    if constexpr (M == Mode::kFront) ++SearchStats.Replayed;
  }
  int state = task.State.load(std::memory_order_acquire);
  while (state == kAssigned || state == kRunning || state == kRebound) {
    if (state == kRebound) {  // its worker takes the new record state at its next step
      Pause();
      state = task.State.load(std::memory_order_acquire);
      continue;
    }
    if (task.State.compare_exchange_weak(state, kParkRequested, std::memory_order_acq_rel)) break;
  }
  // A worker stops at its next step; one that has not stopped by ParkPatienceNs has most likely
  // lost its processor, and the subtree is called back and explored here instead.
  std::chrono::steady_clock::time_point asked{};
  for (int spins = 0; (state = task.State.load(std::memory_order_acquire)) == kParkRequested;
       ++spins) {
    if constexpr (M == Mode::kAhead) {
      // A worker called back meanwhile leaves the subtree to its worker's call-back.
      if (t.Current->State.load(std::memory_order_relaxed) == kCancelling) {
        LetGo(task);
        t.Stop = true;
        return;
      }
    }
    if (spins % 64 == 63) {
      const auto now = std::chrono::steady_clock::now();
      if (spins == 63) {
        asked = now;
      } else if (std::chrono::duration_cast<std::chrono::nanoseconds>(now - asked).count() >
                     SearchTuning.ParkPatienceNs &&
                 task.State.compare_exchange_strong(state, kCancelling,
                                                    std::memory_order_acq_rel)) {
        explore();
        return;
      }
    }
    Pause();
  }
  if (state != kDone && state != kParked && state != kFailed) {
    // Called back by the end of the run: its worker frees it, and the slot is not handed out
    // again in this run.
    explore();
    return;
  }
  if (state == kFailed) {
    if constexpr (M == Mode::kFront) {
      const int n = t.W->S->AddressCount;
      t.Expected.Valid = true;
      std::memcpy(t.Expected.Path, task.HintPath, sizeof(PointId) * (n + 1));
      std::memcpy(t.Expected.Cum, task.HintCum, sizeof(int32_t) * (n + 1));
      t.Expected.FoundLength = task.LengthToBeat;
      std::memcpy(t.Expected.FoundBest, task.BestCum, sizeof(int32_t) * (n + 1));
    }
    task.State.store(kFree, std::memory_order_release);
    explore();
    return;
  }
  const bool done = state == kDone;  // else parked
  Thread& x = Pool.Workers[task.Worker];
  const SpanView v =
      done ? SpanView{task.Steps,        task.Records, task.RecordCount, task.Touched,
                      task.TouchedCount, task.Mask,    task.Ring,        task.Snapshots}
           : SpanView{x.Steps,        x.Records, x.RecordCount, x.Touched,
                      x.TouchedCount, x.Mask,    x.Ring,        x.Snapshots};
  if constexpr (M == Mode::kFront) {
    if (KeyDueWithin(v.Steps)) {
      // The walk takes those steps itself, to stop at the key; what the worker handed out is
      // called back with it.
      LetGo(task);
      explore();
      return;
    }
  }
  const int64_t offset = t.Steps;
  if constexpr (M == Mode::kFront) {
    ApplySpan(t, v);
  } else {
    const SearchStateData& s = *t.W->S;
    const int32_t root_test = s.CumLength[d] + s.RestBound[d];
    if (done) {
      AppendLog(t, task, offset, root_test);
    } else {
      AppendLog(t, x, offset, root_test);
    }
    if (!ComposeSpan(t, v)) {
      LetGo(task);  // failed at one of its records
      return;
    }
  }
  if (done) {
    NoteSubtree(t, d, v.Steps);
    task.State.store(kFree, std::memory_order_release);
    if constexpr (M == Mode::kFront) ++SearchStats.Taken;
    return;
  }
  const int park_depth = Adopt(t, x, depth, offset);
  task.State.store(kFree, std::memory_order_release);
  if constexpr (M == Mode::kFront) ++SearchStats.Adopted;
  Resume<M>(t, d, park_depth);
}

// The subtree to hand out next from a walk whose own frames start at `lowest`: the first
// candidate not yet handed out of the deepest frame whose subtrees are expected to be large
// enough (as subtrees at that depth have been of late, or as this node's have been so far), so
// that the workers explore just ahead of the walk; none expected to start more than `max_lead`
// steps after the walk's position.
bool ChooseCandidate(Thread& t, int lowest, int64_t max_lead, int* frame, int* candidate) {
  const SearchStateData& s = *t.W->S;
  const int n = s.AddressCount;
  // A frame to hand out from, the expected steps of the candidates still open in the frames
  // below it, and the expected steps of one of its own.
  struct Pick {
    int Frame = -1;
    int64_t Ahead = 0;
    int64_t Expected = 0;
  };
  Pick chosen, smaller;
  int64_t ahead = 0;
  for (int j = s.SearchDepth; j >= lowest; --j) {
    if (j + 1 >= n) continue;  // its candidates complete the order
    const Frame& f = t.Frames[j];
    // A heavy subtree shows in its own frames: the steps since the node's entry per candidate
    // taken so far.
    const int64_t own = (t.Steps - f.Enter + 1) / (f.Tried > 0 ? f.Tried : 1);
    const int64_t mean = t.MeanSteps16[j + 1] / 16;
    const int64_t expected = own > mean ? own : mean;
    if (((f.Open[0] & ~f.Split[0]) | (f.Open[1] & ~f.Split[1])) != 0) {
      if (expected >= SearchTuning.MinTaskSteps) {
        chosen = {j, ahead, expected};
        break;
      }
      if (smaller.Frame < 0 && expected * 16 >= SearchTuning.MinTaskSteps) {
        smaller = {j, ahead, expected};
      }
    }
    ahead += (__builtin_popcountll(f.Open[0]) + __builtin_popcountll(f.Open[1])) * expected;
  }
  if (chosen.Frame < 0) chosen = smaller;  // smaller pieces rather than none
  if (chosen.Frame < 0) return false;
  const int j = chosen.Frame;
  const Frame& f = t.Frames[j];
  for (int word = 0; word < 2; ++word) {
    for (uint64_t bits = f.Open[word] & ~f.Split[word]; bits != 0; bits &= bits - 1) {
      const int k = word * 64 + __builtin_ctzll(bits);
      // Work handed out too far ahead of the walk is mostly called back at the next record.
      const uint64_t before = f.Open[word] & ((uint64_t{1} << (k % 64)) - 1);
      const int64_t earlier =
          __builtin_popcountll(before) + (word == 1 ? __builtin_popcountll(f.Open[0]) : 0);
      if (chosen.Ahead + earlier * chosen.Expected > max_lead) return false;
      if (CandidateTest(*t.W, j, k) < s.LengthToBeat) {
        *frame = j;
        *candidate = k;
        return true;
      }
    }
  }
  return false;
}

// Whether the subtree rooted at path[0..depth] comes after the expected record in the walk's
// order (the candidates of a node are taken in the order of their positions).
bool AfterExpected(const Hint& hint, const PointId* path, int depth) {
  return hint.Valid && Precedes(hint.Path, path, depth);
}

// The record state the walk in order expects at the subtree or order path[0..depth].
void StateExpectedAt(const Thread& t, const PointId* path, int depth, const int32_t** best,
                     int32_t* length) {
  const SearchStateData& s = *t.W->S;
  if (AfterExpected(t.Expected, path, depth)) {
    *best = t.Expected.Cum;
    *length = t.Expected.Cum[s.AddressCount];
  } else {
    *best = s.BestCum;
    *length = s.LengthToBeat;
  }
}

// The walk in order reads the records the workers met. One met in the state the walk expects
// there becomes the record it expects: subtrees after it are handed out with the state it gives,
// and those already handed out after it with the state it was met in go on with it or are called
// back.
void ReadNews(Thread& t) {
  const int n = t.W->S->AddressCount;
  Hint news;
  for (int i = 0; i < Pool.WorkerCount; ++i) {
    Thread& x = Pool.Workers[i];
    {
      std::lock_guard<std::mutex> lock(x.NewsLock);
      if (!x.News.Valid) continue;
      news = x.News;
      x.News.Valid = false;
    }
    const int32_t* best;
    int32_t length;
    StateExpectedAt(t, news.Path, n, &best, &length);
    if (length != news.FoundLength ||
        std::memcmp(best + 1, news.FoundBest + 1, sizeof(int32_t) * n) != 0) {
      continue;
    }
    t.Expected = news;
    for (int d = 0; d < t.W->S->SearchDepth; ++d) {
      Frame& f = t.Frames[d];
      for (int word = 0; word < 2; ++word) {
        for (uint64_t bits = f.Split[word]; bits != 0; bits &= bits - 1) {
          const int k = word * 64 + __builtin_ctzll(bits);
          Task& task = Pool.Tasks[f.TaskOf[k]];
          if (!AfterExpected(news, task.Path, task.Depth + 1) ||
              task.LengthToBeat != news.FoundLength ||
              std::memcmp(task.BestCum + 1, news.FoundBest + 1, sizeof(int32_t) * n) != 0) {
            continue;
          }
          if (Rebound<Mode::kFront>(t, d, k, news.Cum[n], news.Cum) ||
              Replayable(task, news.Cum[n])) {
            continue;
          }
          Withdraw(task);
          ++SearchStats.Withdrawn;
          f.Split[word] &= ~(uint64_t{1} << (k % 64));
        }
      }
    }
  }
}

// Hands candidate k of frame j of walk t to worker `to`; false when no task is free or that
// worker has left the run.
bool HandOut(Thread& t, int j, int k, int to) {
  Task* task = nullptr;
  int slot = 0;
  for (; slot < Pool.TaskCount; ++slot) {
    int state = kFree;
    if (Pool.Tasks[slot].State.compare_exchange_strong(state, kAssigned,
                                                       std::memory_order_acq_rel)) {
      task = &Pool.Tasks[slot];
      break;
    }
  }
  if (task == nullptr) return false;
  // Once the run is over, a freed slot may still be read by the worker it was handed to, or
  // looked at by the one that handed it out: it is not handed out again.
  if (!Pool.RunActive.load(std::memory_order_acquire)) {
    task->State.store(kFree, std::memory_order_release);
    return false;
  }
  const SearchStateData& s = *t.W->S;
  task->Worker = to;
  task->Depth = j;
  task->Candidate = k;
  std::memcpy(task->Path, s.SearchPath, sizeof(PointId) * (j + 1));
  task->Path[j + 1] = s.StartOrder[t.W->Levels[j].Pos[k]];
  if (&t == &MainThread && AfterExpected(t.Expected, task->Path, j + 1)) {
    const int n = s.AddressCount;
    task->LengthToBeat = t.Expected.Cum[n];
    std::memcpy(task->BestCum, t.Expected.Cum, sizeof(int32_t) * (n + 1));
  } else {
    task->LengthToBeat = s.LengthToBeat;
    std::memcpy(task->BestCum, s.BestCum, sizeof(int32_t) * (s.AddressCount + 1));
  }
  int waiting = -1;
  if (!Pool.Workers[to].Mailbox.compare_exchange_strong(waiting, slot, std::memory_order_acq_rel)) {
    task->State.store(kFree, std::memory_order_release);
    return false;
  }
  Frame& f = t.Frames[j];
  f.Split[k / 64] |= uint64_t{1} << (k % 64);
  f.TaskOf[k] = static_cast<int16_t>(slot);
  return true;
}

// A worker asked by another for part of its subtree hands one out, or says it has none. It
// first claims the question, so that the asker, once it has taken a question back, gets no answer
// that it would not read.
void GiveWork(Thread& x) {
  const int to = x.SplitFor.load(std::memory_order_acquire);
  int asked = to;
  if (to < 0 || !x.SplitFor.compare_exchange_strong(asked, kAnswering, std::memory_order_acq_rel)) {
    return;
  }
  int j, k;
  if (!ChooseCandidate(x, x.Root, kNever, &j, &k) || !HandOut(x, j, k, to)) {
    int waiting = -1;
    Pool.Workers[to].Mailbox.compare_exchange_strong(waiting, kNothing, std::memory_order_acq_rel);
  }
  x.SplitFor.store(-1, std::memory_order_release);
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

// The walk in order hands work to the workers that want some, or tells them it has none.
void ServiceWorkers(Thread& t) {
  t.RetryAt = kNever;
  if (!Pool.Started) StartWorkers();
  Pool.Pending.store(false, std::memory_order_seq_cst);
  if (Pool.News.exchange(false, std::memory_order_acq_rel)) ReadNews(t);
  for (int i = 0; i < Pool.WorkerCount; ++i) {
    Thread& x = Pool.Workers[i];
    if (!x.Wants.load(std::memory_order_acquire)) continue;
    x.Wants.store(false, std::memory_order_relaxed);
    int frame, k;
    // While records come thick and fast, work handed out would mostly be called back.
    const bool calm = t.Steps - t.RecordAt >= SearchTuning.CalmSteps;
    // Nor far ahead of the walk, in a long run with records: work there is called back at the
    // next one, and they come about as far apart as the last one is behind.
    const int64_t lead = t.W->S->BestCum[1] == kNoRecord || t.Steps < SearchTuning.LeadSteps
                             ? kNever
                             : std::max(SearchTuning.LeadSteps, t.Steps - t.RecordAt);
    if (calm && ChooseCandidate(t, 0, lead, &frame, &k) && HandOut(t, frame, k, i)) {
      ++SearchStats.Handed;
    } else {
      int waiting = -1;
      x.Mailbox.compare_exchange_strong(waiting, kNothing, std::memory_order_acq_rel);
    }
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
  // Nobody else touches the tasks now.
  for (int j = 0; j < Pool.TaskCount; ++j) Pool.Tasks[j].State.store(kFree);
  for (int i = 0; i < Pool.WorkerCount; ++i) {
    Pool.Workers[i].SplitFor.store(-1);
    Pool.Workers[i].Mailbox.store(-1);
  }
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
    s.RestBound[d] = 0;  // the walk that handed the root out tested it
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

// A worker gives its finished subtree's outcome back; false when the walk in order asked it
// meanwhile to go on with a lower length to beat.
bool GiveBack(Thread& x, Task& task) {
  if (!x.Failed) {
    task.Steps = x.Steps;
    task.RecordCount = x.RecordCount;
    std::memcpy(task.Records, x.Records, sizeof(CarriedRecord) * x.RecordCount);
    // A replay of the result needs every other mask clear: the first result clears them all.
    if (task.MasksClear) {
      ClearSegments(task);
    } else {
      std::memset(task.Mask, 0, sizeof task.Mask);
      task.MasksClear = true;
    }
    task.TouchedCount = x.TouchedCount;
    for (int i = 0; i < x.TouchedCount; ++i) {
      const uint16_t key = x.Touched[i];
      task.Touched[i] = key;
      task.Mask[key] = x.Mask[key];
    }
    std::memcpy(task.Ring, x.Ring, sizeof task.Ring);
    std::memcpy(task.Snapshots, x.Snapshots, sizeof task.Snapshots);
    task.LogValid = x.LogValid && x.Steps <= kTaskLogSize;
    if (task.LogValid) {
      std::memcpy(task.LogNode, x.LogNode, sizeof(uint16_t) * x.Steps);
      std::memcpy(task.LogTest, x.LogTest, sizeof(int32_t) * x.Steps);
    }
  }
  const int outcome = x.Failed ? kFailed : kDone;
  // Called back meanwhile, it is freed; a walk that wants to take it over, and may still call
  // it back, takes the outcome instead.
  int state = kRunning;
  int next = outcome;
  while (!task.State.compare_exchange_weak(state, next, std::memory_order_acq_rel)) {
    if (state == kRebound) return false;
    next = state == kCancelling ? kFree : outcome;
  }
  return true;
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
  x.Root = root;
  StartSubtree(x);
  bool explore = true;
  for (;;) {
    if (explore) {
      x.Exploring.store(true, std::memory_order_release);
      ExtendPath<Mode::kAhead>(x);
      x.Exploring.store(false, std::memory_order_release);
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
    if (!x.Failed && LogHolds(x) && ReplayOwn(x, task.NextLength, root).Held) {
      explore = false;
    } else {
      StartSubtree(x);
    }
    if (!TakeNextState(x, task)) break;
  }
  ClearSegments(x);
}

// Waits for an answer in the mailbox; kGone when the run ends first.
int WaitForAnswer(Thread& x, int max_spins) {
  for (int spins = 0;; ++spins) {
    const int answer = x.Mailbox.load(std::memory_order_acquire);
    if (answer != -1) return answer;
    if (!Pool.RunActive.load(std::memory_order_acquire)) return kGone;
    if (spins == max_spins) return -1;
    if (spins < 256) {
      Pause();
    } else {
      std::this_thread::yield();
    }
  }
}

// Asks the walk in order for work, then the other workers for part of their subtrees.
int FindWork(Thread& x, int* next_victim) {
  x.Mailbox.store(-1, std::memory_order_seq_cst);
  x.Wants.store(true, std::memory_order_seq_cst);
  Pool.Pending.store(true, std::memory_order_seq_cst);
  int answer = WaitForAnswer(x, -1);
  if (answer != kNothing) return answer;
  for (int tries = 0; tries < Pool.WorkerCount; ++tries) {
    Thread& v = Pool.Workers[*next_victim];
    *next_victim = (*next_victim + 1) % Pool.WorkerCount;
    if (&v == &x || !v.Exploring.load(std::memory_order_acquire)) continue;
    x.Mailbox.store(-1, std::memory_order_seq_cst);
    int none = -1;
    if (!v.SplitFor.compare_exchange_strong(none, x.Index, std::memory_order_acq_rel)) continue;
    answer = WaitForAnswer(x, 4096);
    if (answer == -1) {
      // No answer soon: take the question back, unless it is being answered or has been.
      int mine = x.Index;
      if (!v.SplitFor.compare_exchange_strong(mine, -1, std::memory_order_acq_rel)) {
        answer = WaitForAnswer(x, -1);
      }
    }
    if (answer >= 0 || answer == kGone) return answer;
  }
  return -1;
}

void WorkerMain(Thread& x, uint64_t seen) {
  std::memset(x.Mask, 0, sizeof x.Mask);  // no segment touched yet
  x.TouchedCount = 0;
  int next_victim = (x.Index + 1) % Pool.WorkerCount;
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
    std::memset(x.MeanSteps16, 0, sizeof x.MeanSteps16);
    int idle_us = 0;  // how long to rest after finding no work, growing while none is found
    for (;;) {
      int slot = FindWork(x, &next_victim);
      if (slot == -1) {
        idle_us = idle_us == 0 ? 5 : idle_us < 200 ? idle_us * 2 : idle_us;
        std::this_thread::sleep_for(std::chrono::microseconds(idle_us));
        continue;
      }
      idle_us = 0;
      if (slot == kGone) {
        // A task handed over just before the end is run, to give it back.
        slot = x.Mailbox.exchange(kGone, std::memory_order_acq_rel);
        if (slot >= 0) RunTask(x, Pool.Tasks[slot]);
        break;
      }
      if (slot >= 0) RunTask(x, Pool.Tasks[slot]);
    }
    x.Wants.store(false, std::memory_order_relaxed);
    Pool.Busy.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void* StartWorker(void* worker) {
  Thread& x = *static_cast<Thread*>(worker);
  WorkerMain(x, x.FirstSeen);
  return nullptr;
}

void StopWorkers() {
  if (Pool.WorkerCount == 0) return;
  {
    std::lock_guard<std::mutex> lock(Pool.Lock);
    Pool.Quit = true;
  }
  Pool.Wake.notify_all();
  for (int i = 0; i < Pool.WorkerCount; ++i) pthread_join(Pool.Workers[i].Handle, nullptr);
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
  // Not zeroed here: the pages are touched by the threads that use them.
  Pool.Workers.reset(new Thread[Pool.WorkerCount]);
  Pool.TaskCount = Pool.WorkerCount * kTasksPerWorker;
  Pool.Tasks.reset(new Task[Pool.TaskCount]);
  for (int j = 0; j < Pool.TaskCount; ++j) Pool.Tasks[j].MasksClear = false;
  for (int i = 0; i < Pool.WorkerCount; ++i) {
    Thread& x = Pool.Workers[i];
    x.Index = i;
    x.OwnWalk.S = &x.Own;
    x.W = &x.OwnWalk;
    x.FirstSeen = Pool.Generation;  // it runs from the next run on
    if (!StartQuietThread(&x.Handle, StartWorker, &x, kWorkerStackBytes)) {
      std::fprintf(stderr, "pelgo: cannot start the search's threads\n");
      std::exit(1);
    }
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
  Shown = {0, 0};  // the route as drawn is on the screen, not yet the walk's path
  Thread& t = MainThread;
  t.W = &MainWalk;
  t.Steps = 0;
  t.RecordAt = 0;
  t.Expected.Valid = false;
  std::memset(t.MeanSteps16, 0, sizeof t.MeanSteps16);
  // Spans replace many progress displays by one, which needs greys that may be drawn in any order.
  t.Switching = false;
  if (Pool.WorkerCount > 0 && GreysInAnyOrder()) {
    // The run starts alone; once it has taken StartSteps steps it goes on where it stands as
    // the walk that hands out work.
    t.SwitchIn = SearchTuning.StartSteps;
    ExtendPath<Mode::kPlain>(t);
    if (t.Switching) {
      t.Switching = false;
      const int depth = s.SearchDepth;
      for (int d = 0; d < depth; ++d) {
        Frame& f = t.Frames[d];
        f.Enter = 0;
        f.Tried = 1;
        f.Split[0] = f.Split[1] = 0;
      }
      t.Steps = static_cast<uint32_t>(s.NodeCount);
      t.RetryAt = 0;
      Resume<Mode::kFront>(t, 0, depth);
    }
    FinishRun();
  } else {
    t.SwitchIn = kNever;
    ExtendPath<Mode::kPlain>(t);
  }
  EndProgress();
  Beep();
  while (KeyPressed()) ReadKey();
}

}  // namespace pelgo
