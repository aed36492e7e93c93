// The hand-out policy: which subtree a walk hands to an idle worker, with which record state, and
// what happens to the subtrees handed out when a record changes what is expected of them.
//
// Invariant: nothing here changes a run's steps, records, beeps or screens; a subtree handed out
// with the wrong record state, too late or too far ahead costs time only, since the walk that
// reaches it checks the state it was explored with (search_takeover.cpp).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "optimiser/search.h"
#include "optimiser/search_levels.h"
#include "optimiser/search_replay.h"
#include "optimiser/search_walk.h"

namespace pelgo {

namespace {

// Whether path a[0..depth] comes before b[0..depth] in the walk's order, neither inside the other
// (the candidates of a node are taken in the order of their positions).
bool Precedes(const PointId* a, const PointId* b, int depth) {
  for (int d = 1; d <= depth; ++d) {
    if (a[d] != b[d]) return Tables.FirstPos[a[d]] < Tables.FirstPos[b[d]];
  }
  return false;
}

// Whether the subtree rooted at path[0..depth] comes after the record in the walk's order.
bool After(const MetRecord& record, const PointId* path, int depth) {
  return record.Valid && Precedes(record.Path, path, depth);
}

// The record state a walk hands the subtree rooted at path[0..depth] out with: the walk in order
// the one it expects there, a worker its own.
RecordView StateFor(const Walker& t, const PointId* path, int depth) {
  if (t.InOrder) return ExpectedAt(static_cast<const InOrderWalker&>(t), path, depth);
  const SearchStateData& s = *t.W->S;
  return {s.LengthToBeat, s.BestCum};
}

// The subtree to hand out next from a walk whose own frames start at `lowest`: the first
// candidate not yet handed out of the deepest frame whose subtrees are expected to be large
// enough (as subtrees at that depth have been of late, or as this node's have been so far), so
// that the workers explore just ahead of the walk; none expected to start more than `max_lead`
// steps after the walk's position.
bool ChooseCandidate(const Walker& t, int lowest, int64_t max_lead, int* frame, int* candidate) {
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
  const uint64_t free[2] = {f.Open[0] & ~f.Split[0], f.Open[1] & ~f.Split[1]};
  bool found = false;
  bool too_far = false;
  ForEachCandidate(free, [&](int k) {
    if (found || too_far) return;
    // Work handed out too far ahead of the walk is mostly called back at the next record.
    const uint64_t before = f.Open[k / 64] & ((uint64_t{1} << (k % 64)) - 1);
    const int64_t earlier =
        __builtin_popcountll(before) + (k >= 64 ? __builtin_popcountll(f.Open[0]) : 0);
    if (chosen.Ahead + earlier * chosen.Expected > max_lead) {
      too_far = true;
    } else if (CandidateTest(*t.W, j, k) < s.LengthToBeat) {
      *frame = j;
      *candidate = k;
      found = true;
    }
  });
  return found;
}

// Hands candidate k of frame j of walk t to worker `to`; false when no slot is free or that
// worker has left the run or no longer waits.
bool HandOut(Walker& t, int j, int k, int to) {
  Task* task = nullptr;
  int slot = 0;
  for (; slot < Pool.TaskCount; ++slot) {
    if (Claim(Pool.Tasks[slot])) {
      task = &Pool.Tasks[slot];
      break;
    }
  }
  if (task == nullptr) return false;
  // Once the run is over, a freed slot may still be read by the worker it was handed to, or
  // looked at by the one that handed it out: it is not handed out again.
  if (!Pool.RunActive.load(std::memory_order_acquire)) {
    Unclaim(*task);
    return false;
  }
  const SearchStateData& s = *t.W->S;
  task->Worker = to;
  task->Depth = j;
  std::memcpy(task->Path, s.SearchPath, sizeof(PointId) * (j + 1));
  task->Path[j + 1] = s.StartOrder[t.W->Levels[j].Pos[k]];
  task->Record.Set(StateFor(t, task->Path, j + 1), s.AddressCount);
  int waiting = kAwaiting;
  if (!Pool.Workers[to].Line.Mailbox.compare_exchange_strong(waiting, slot,
                                                             std::memory_order_acq_rel)) {
    Unclaim(*task);
    return false;
  }
  Frame& f = t.Frames[j];
  f.Split[k / 64] |= uint64_t{1} << (k % 64);
  f.TaskOf[k] = static_cast<int16_t>(slot);
  return true;
}

// Asks the worker of the subtree at candidate k of frame d to go on with the lower record state
// `state` instead of calling it back: what it explored with the higher one holds every step of
// the lower one's walk, which it finds again from its log. Only while it runs, and not when the
// subtree's root is cut by the lower length (the walk would call it back on reaching it).
bool Rebound(Walker& t, int d, int k, RecordView state) {
  const int n = t.W->S->AddressCount;
  Task& task = Pool.Tasks[t.Frames[d].TaskOf[k]];
  if (StateOf(task) != TaskState::kRunning || state.Length >= task.Record.LengthToBeat ||
      CandidateTest(*t.W, d, k) >= state.Length) {
    return false;
  }
  task.Next.Set(state, n);
  if (!AskToGoOn(task)) return false;
  // Only the walk that handed it out reads this once the worker has started.
  task.Record.Set(state, n);
  if (t.InOrder) ++SearchStats.Rebounded;
  return true;
}

// The walk in order reads the records the workers met. One met in the state the walk expects
// there becomes the record it expects: subtrees after it are handed out with the state it gives,
// and those already handed out after it with the state it was met in go on with it or are called
// back.
void ReadNews(InOrderWalker& t) {
  const int n = t.W->S->AddressCount;
  MetRecord news;
  for (int i = 0; i < Pool.WorkerCount; ++i) {
    Worker& x = Pool.Workers[i];
    Meet(Meeting::kNews);
    {
      std::lock_guard<std::mutex> lock(x.NewsLock);
      if (!x.News.Valid) continue;
      news = x.News;
      x.News.Valid = false;
    }
    if (!SameRecordState(ExpectedAt(t, news.Path, n), news.Found.View(), n)) continue;
    t.Expected = news;
    for (int d = 0; d < t.W->S->SearchDepth; ++d) {
      Frame& f = t.Frames[d];
      ForEachCandidate(f.Split, [&](int k) {
        Task& task = Pool.Tasks[f.TaskOf[k]];
        if (!After(news, task.Path, task.Depth + 1) ||
            !SameRecordState(task.Record.View(), news.Found.View(), n)) {
          return;
        }
        if (Rebound(t, d, k, news.Gives(n)) || Replayable(task, news.Cum[n])) return;
        CallBack(task);
        ++SearchStats.Withdrawn;
        ClearCandidate(f.Split, k);
      });
    }
  }
}

}  // namespace

RecordView ExpectedAt(const InOrderWalker& t, const PointId* path, int depth) {
  const SearchStateData& s = *t.W->S;
  if (After(t.Expected, path, depth)) return t.Expected.Gives(s.AddressCount);
  return {s.LengthToBeat, s.BestCum};
}

void WithdrawSplit(Walker& t, Frame& f, int k) {
  ClearCandidate(f.Split, k);
  CallBack(Pool.Tasks[f.TaskOf[k]]);
  if (t.InOrder) ++SearchStats.Withdrawn;
}

void WithdrawSplits(Frame& f) {
  ForEachCandidate(f.Split, [&f](int k) { CallBack(Pool.Tasks[f.TaskOf[k]]); });
  f.Split[0] = f.Split[1] = 0;
}

void WithdrawStale(Walker& t, int lowest, int below) {
  const SearchStateData& s = *t.W->S;
  const int n = s.AddressCount;
  const RecordView now = {s.LengthToBeat, s.BestCum};
  for (int d = lowest; d < below; ++d) {
    Frame& f = t.Frames[d];
    ForEachCandidate(f.Split, [&](int k) {
      Task& task = Pool.Tasks[f.TaskOf[k]];
      if (SameRecordState(task.Record.View(), now, n)) return;
      const RecordView state = StateFor(t, task.Path, d + 1);
      if (Rebound(t, d, k, state) || Replayable(task, state.Length)) return;
      WithdrawSplit(t, f, k);
    });
  }
}

void NoteRecordInOrder(InOrderWalker& t, const PointId* path) {
  const SearchStateData& s = SearchState;
  const int n = s.AddressCount;
  t.RecordAt = t.Steps;
  // The record expected is this one, or one before it, or one after it met in the state this one
  // gives, which is still expected.
  MetRecord& e = t.Expected;
  if (e.Valid && (!Precedes(path, e.Path, n) ||
                  !SameRecordState(e.Found.View(), {s.LengthToBeat, s.BestCum}, n))) {
    e.Valid = false;
  }
  WithdrawStale(t, 0, s.SearchDepth);
}

void ServiceWorkers(InOrderWalker& t) {
  t.ServiceDue = false;
  if (!Pool.Started) StartWorkers();
  const uint64_t pending = Pool.Pending.exchange(0, std::memory_order_seq_cst);
  if ((pending & kNewsBit) != 0) ReadNews(t);
  for (uint64_t asking = pending & ~kNewsBit; asking != 0; asking &= asking - 1) {
    const int i = __builtin_ctzll(asking);
    Worker& x = Pool.Workers[i];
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
      int waiting = kAwaiting;
      x.Line.Mailbox.compare_exchange_strong(waiting, kNoWork, std::memory_order_acq_rel);
    }
  }
}

// It first claims the question, so that the asker, once it has taken a question back, gets no
// answer that it would not read.
void GiveWork(Worker& x) {
  const int to = x.Line.SplitFor.load(std::memory_order_acquire);
  int asked = to;
  if (to < 0 ||
      !x.Line.SplitFor.compare_exchange_strong(asked, kAnswering, std::memory_order_acq_rel)) {
    return;
  }
  int j, k;
  if (!ChooseCandidate(x, x.Root, kNever, &j, &k) || !HandOut(x, j, k, to)) {
    int waiting = kAwaiting;
    Pool.Workers[to].Line.Mailbox.compare_exchange_strong(waiting, kNoWork,
                                                          std::memory_order_acq_rel);
  }
  x.Line.SplitFor.store(kNobody, std::memory_order_release);
}

}  // namespace pelgo
