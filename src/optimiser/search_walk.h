// The walks of a run and what they share: the frames of a walk's path, the walk in order, the
// workers and their pool, and the three ways the one walk code runs (the modes).
//
// A run is one walk in order, on the caller's thread: it alone writes the route, draws, beeps and
// reads keys. With more than one thread it hands later subtrees of its path to workers, which
// walk them ahead of time with the record state that then holds; the walk in order takes their
// results when it reaches them (search_takeover.cpp). The modes:
//   Alone    the walk in order without workers (a run's first StartSteps steps, or one thread)
//   InOrder  the walk in order handing work out
//   Ahead    a worker walking a subtree of its own
// What each mode changes in the walk is listed as a table of hooks in search_walk.cpp.
//
// Invariant: whatever the timing, the walk in order takes exactly the steps, records, beeps and
// screens of the one-thread walk; the workers change only how soon it gets there.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "optimiser/search.h"
#include "optimiser/search_levels.h"
#include "optimiser/search_span.h"
#include "optimiser/search_tasks.h"

namespace pelgo {

constexpr int kMaxCandidates = 128;
constexpr int kNoUnwind = INT32_MAX;
constexpr int64_t kNever = INT64_MAX;
static_assert(kMaxSearchThreads * kTasksPerWorker <= INT16_MAX,
              "a frame keeps task slots as int16");

// One node on a walk's path: its candidates still to try, and the subtrees handed out from them.
struct Frame {
  uint64_t Open[2];   // candidate indexes into the level, kept by the cuts, not yet tried
  int64_t Enter;      // the walk's step count at the node's own step
  int32_t Tried;      // candidates taken so far
  uint64_t Split[2];  // candidates handed to workers
  int16_t TaskOf[kMaxCandidates];  // their slots
};

// Calls f(k) for each candidate k set in `bits`, lowest first (f may change the words).
template <typename F>
[[gnu::always_inline]] inline void ForEachCandidate(const uint64_t (&bits)[2], F f) {
  for (int word = 0; word < 2; ++word) {
    for (uint64_t left = bits[word]; left != 0; left &= left - 1) {
      f(word * 64 + __builtin_ctzll(left));
    }
  }
}
inline bool HasCandidate(const uint64_t (&bits)[2], int k) {
  return ((bits[k / 64] >> (k % 64)) & 1) != 0;
}
inline void ClearCandidate(uint64_t (&bits)[2], int k) {
  bits[k / 64] &= ~(uint64_t{1} << (k % 64));
}

// What every walk keeps as it goes.
struct Walker {
  Walk* W;
  bool InOrder;  // the walk in order (else a worker)
  Frame Frames[kMaxPosition + 1];
  // The mean number of steps of a subtree rooted at each depth, as this walk found them (16 times
  // the mean, over the last subtrees); 0 while none has ended at that depth.
  int64_t MeanSteps16[kMaxPosition + 2];
  int64_t Steps;  // steps of this walk: of the run (walk in order), of its subtree (worker)
};

// The walk in order's own.
struct InOrderWalker : Walker {
  bool ServiceDue;   // look at the workers at the next node
  int64_t RecordAt;  // the step of the last record
  int64_t SwitchIn;  // steps alone before the walk starts handing out work
  bool Switching;    // the walk unwinds to go on with workers
  // The record the walk in order expects next: subtrees after it are handed out with the state it
  // gives.
  MetRecord Expected;
};

// What a worker's mailbox holds: a slot handed to it (0 or more) or one of these.
enum Mailbox : int {
  kAwaiting = -1,  // the worker asked, and no answer has come yet
  kNoWork = -2,    // the one asked has no work to hand out
  kRunOver = -3,   // the worker has left the run
};
// Who asks a worker for part of its subtree: a worker's index (0 or more) or one of these.
enum Asker : int {
  kNobody = -1,
  kAnswering = -4,  // the question is being answered
};

// Asked and answered by other threads: a cache line away from what a worker writes at each step.
struct alignas(64) WorkerLine {
  std::atomic<int> Mailbox{kAwaiting};  // the answer to its question
  std::atomic<int> SplitFor{kNobody};   // a worker that asks it for part of its subtree
  std::atomic<bool> Exploring{false};   // it walks a subtree (worth asking)
};

struct Worker : Walker {
  int Index;
  int Root;        // depth of its subtree's root
  Task* Current;   // the task it explores
  int ValidDepth;  // levels and path state hold for Own.SearchPath[0..ValidDepth]
  SearchStateData Own;
  Walk OwnWalk;
  SubtreeTrace Trace;  // what its subtree's steps so far showed
  StepLog<kLogSteps> Log;
  int64_t MaskFrom;  // the first step after the last record: the masks cover the steps from it
  bool Stop;         // it unwinds: called back, taken over or failed
  bool Failed;
  bool Parked;   // its frames belong to the walk that took it over
  bool Restart;  // it unwinds to explore its subtree again with the record state in Next
  int UnwindTo;  // it unwinds to the node at this depth, which goes on with its candidates
  std::mutex NewsLock;
  MetRecord News;  // the latest record it met, until the walk in order reads it
  WorkerLine Line;
};

// The workers and what they share with the walk in order. Owned by search_workers.cpp.
struct PoolData {
  int Threads = 1;  // as set; the workers are Threads - 1
  int WorkerCount = 0;
  std::unique_ptr<Worker[]> Workers;
  int TaskCount = 0;
  std::unique_ptr<Task[]> Tasks;
  bool Started = false;  // the workers joined this run (walk in order only)
  uint64_t BornAt = 0;   // the run gate's generation when the workers were made
  // Read and written by every thread: a cache line of their own, away from the walk's state.
  alignas(64) std::atomic<bool> RunActive{false};
  // Bit i: worker i asks the walk in order for work; kNewsBit: some worker met a record. One
  // word, so that the walk in order looks at a single cache line at each node.
  std::atomic<uint64_t> Pending{0};
  std::atomic<int> Busy{0};  // workers not yet back from the run
};
inline PoolData Pool;
constexpr uint64_t kNewsBit = uint64_t{1} << 63;
static_assert(kMaxSearchThreads - 1 <= 63, "a bit of Pending for each worker, and one for news");

// The walk in order. Owned by search_walk.cpp.
inline InOrderWalker MainWalker;

// What the walk in order did with the subtrees handed to workers, over all runs since the last
// reset: for measurements, and for tests of simulated runs (with real threads the counts depend
// on timing). Only the walk in order writes it; on a cache line of its own.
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

// The modes; their hooks are in search_walk.cpp.
struct Alone {
  using WalkerType = InOrderWalker;
  static constexpr bool kInOrder = true;
  static constexpr bool kHandsOut = false;
};
struct InOrder {
  using WalkerType = InOrderWalker;
  static constexpr bool kInOrder = true;
  static constexpr bool kHandsOut = true;
};
struct Ahead {
  using WalkerType = Worker;
  static constexpr bool kInOrder = false;
  static constexpr bool kHandsOut = true;
};

// One search step: extends the walk's path by every candidate in turn (search_walk.cpp).
template <class M>
void ExtendPath(typename M::WalkerType& t);
// A walk goes on where it stands: frames depth..park_depth - 1 are in the middle of their
// candidate, the node at park_depth is about to take its step (search_walk.cpp).
template <class M>
void Resume(typename M::WalkerType& t, int depth, int park_depth);
// Level d from level d - 1 when the candidate at index k of it is put on the path.
void Derive(Walk& w, int d, int k);
// What the cut compares with the length to beat for candidate k of walk w's node at depth d.
int32_t CandidateTest(const Walk& w, int d, int k);

// A walk reaches candidate k of its frame `depth`, handed to a worker (search_takeover.cpp).
template <class M>
void TakeTask(typename M::WalkerType& t, int depth, int k);

// The hand-out policy and the record expectations (search_handout.cpp).
// The walk in order hands work to the workers that want some, or tells them it has none, and
// reads the news of their records.
void ServiceWorkers(InOrderWalker& t);
// A worker asked by another for part of its subtree hands one out, or says it has none.
void GiveWork(Worker& x);
// The walk in order has written a record of path[0..n]: what it expects of the workers changes.
void NoteRecordInOrder(InOrderWalker& t, const PointId* path);
// Every subtree handed out from frame f is called back.
void WithdrawSplits(Frame& f);
// The subtree handed out at candidate k of frame f is called back.
void WithdrawSplit(Walker& t, Frame& f, int k);
// After a record, the subtrees handed out from frames lowest..below - 1 with another record state
// than the one expected there go on with it, are found again from their logs, or are called back.
void WithdrawStale(Walker& t, int lowest, int below);
// The record state the walk in order expects at the subtree or order path[0..depth].
RecordView ExpectedAt(const InOrderWalker& t, const PointId* path, int depth);

// The workers (search_workers.cpp).
bool AnswerStep(Worker& x);
void AnswerCall(Worker& x);
bool CarryRecord(Worker& x, int64_t step, const PointId* path, const int32_t* cum);
bool ComposeSpan(Worker& x, const SpanView& v);
void StartWorkers();
void FinishRun();

// A subtree rooted at `depth` took `steps` steps.
inline void NoteSubtree(Walker& t, int depth, int64_t steps) {
  int64_t& mean = t.MeanSteps16[depth];
  mean = mean == 0 ? steps * 16 : mean + steps - mean / 16;
}

}  // namespace pelgo
