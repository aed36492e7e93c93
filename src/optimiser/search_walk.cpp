// The depth-first walk, one code for the three modes, and the run that starts it. The walk visits
// the same steps, in the same order, as the plain rules; the levels of search_levels.h make each
// step cheap, and in addition:
// - the cuts against the length to beat are decided for all of a level's candidates together,
//   and then the box test for those kept, before any is tried (the length to beat only falls
//   during the loop, so a candidate cut then stays cut);
// - the key test is asked at each step and after each branch, where its answer can change.
//
// What the modes change is all in their hooks:
//
//  hook         Alone                   InOrder                     Ahead (a worker)
//  Step         after StartSteps steps  counts the step (its own    answers its task's calls
//               stops to switch;        count too); the rest as     (take-over, call-back, a
//               counts the step; every  Alone                       lower length to beat);
//               20th shows progress;                                counts and logs the step
//               the key test
//  PathWritten  the shown path changed  as Alone                    -
//  PrefixSeen   -                       -                           the log no longer serves
//  OpenNode     -                       the frame's entry, no       the frame's entry; answers
//                                       splits; serves the workers  another worker's question
//  open set     kept in registers       kept in the frame, where it is handed out and taken over
//  Record       route, screen, beep     as Alone, then what it      carried in its result
//                                       expects of the workers
//  Suspends     while switching         never                       never
//  Unwinds      a key                   a key                       stopped, or a lower length
//                                                                   cuts a node above
//  FinishNode   -                       the subtree's size          splits called back when
//                                                                   stopped; size; segment
//
// Read with Alone's hooks, this is the one-thread walk.
#include "optimiser/search_walk.h"

#include <cstring>

#include "data/route_set.h"
#include "optimiser/search.h"
#include "optimiser/search_levels.h"
#include "optimiser/search_progress.h"
#include "platform/host.h"
#include "screen/display.h"
#include "screen/keyboard.h"

namespace pelgo {

namespace {

// The walk in order's step, with or without workers.
[[gnu::always_inline]] inline bool InOrderStep(InOrderWalker& t, int depth, bool own_count) {
  SearchStateData& s = SearchState;
  // A counter of 32 bits that wraps around; a long enough run does get there.
  s.NodeCount = static_cast<int32_t>(static_cast<uint32_t>(s.NodeCount) + 1);
  if (own_count) ++t.Steps;
  if (s.NodeCount % kProgressEvery == 0) ShowProgress();
  if (depth == 0) BuildFirstLevel(MainWalk);  // deeper levels are built by the level above
  return true;
}

}  // namespace

template <class M>
struct Hooks;

template <>
struct Hooks<Alone> {
  [[gnu::always_inline]] static Walk& WalkOf(InOrderWalker&) { return MainWalk; }
  [[gnu::always_inline]] static SearchStateData& StateOf(InOrderWalker&) { return SearchState; }
  [[gnu::always_inline]] static bool Step(InOrderWalker& t, int depth) {
    // A run long enough for the workers goes on as the walk that hands out work, from here.
    if (--t.SwitchIn < 0) {
      t.Switching = true;
      return false;
    }
    InOrderStep(t, depth, false);
    return !KeyPressed();
  }
  [[gnu::always_inline]] static void PathWritten(int d) { PathWrittenAt(d); }
  [[gnu::always_inline]] static void PrefixSeen(InOrderWalker&) {}
  [[gnu::always_inline]] static void OpenNode(InOrderWalker&, Frame&) {}
  [[gnu::always_inline]] static void Record(InOrderWalker&) {
    WriteRecord(SearchState.SearchPath, SearchState.CumLength);
  }
  [[gnu::always_inline]] static bool Suspends(InOrderWalker& t) { return t.Switching; }
  [[gnu::always_inline]] static bool Unwinds(InOrderWalker&, int) { return KeyPressed(); }
  [[gnu::always_inline]] static void FinishNode(InOrderWalker&, int) {}
};

template <>
struct Hooks<InOrder> {
  [[gnu::always_inline]] static Walk& WalkOf(InOrderWalker&) { return MainWalk; }
  [[gnu::always_inline]] static SearchStateData& StateOf(InOrderWalker&) { return SearchState; }
  [[gnu::always_inline]] static bool KeyTest() {
    Meet(Meeting::kKeyTest);
    return KeyPressed();
  }
  [[gnu::always_inline]] static bool Step(InOrderWalker& t, int depth) {
    InOrderStep(t, depth, true);
    return !KeyTest();
  }
  [[gnu::always_inline]] static void PathWritten(int d) { PathWrittenAt(d); }
  [[gnu::always_inline]] static void PrefixSeen(InOrderWalker&) {}
  [[gnu::always_inline]] static void OpenNode(InOrderWalker& t, Frame& f) {
    f.Tried = 0;
    f.Enter = t.Steps;
    f.Split[0] = f.Split[1] = 0;
    Meet(Meeting::kStep);
    if (Pool.Pending.load(std::memory_order_relaxed) != 0 || t.ServiceDue) ServiceWorkers(t);
  }
  [[gnu::always_inline]] static void Record(InOrderWalker& t) {
    WriteRecord(SearchState.SearchPath, SearchState.CumLength);
    NoteRecordInOrder(t, SearchState.SearchPath);
  }
  [[gnu::always_inline]] static bool Suspends(InOrderWalker&) { return false; }
  [[gnu::always_inline]] static bool Unwinds(InOrderWalker&, int) { return KeyTest(); }
  [[gnu::always_inline]] static void FinishNode(InOrderWalker& t, int depth) {
    NoteSubtree(t, depth, t.Steps - t.Frames[depth].Enter + 1);
  }
};

template <>
struct Hooks<Ahead> {
  [[gnu::always_inline]] static Walk& WalkOf(Worker& x) { return *x.W; }
  [[gnu::always_inline]] static SearchStateData& StateOf(Worker& x) { return *x.W->S; }
  [[gnu::always_inline]] static bool Step(Worker& x, int depth) {
    Meet(Meeting::kStep);
    if (x.Current->State.load(std::memory_order_relaxed) != TaskState::kRunning && !AnswerStep(x)) {
      return false;
    }
    const SearchStateData& s = x.Own;
    ++x.Steps;
    const uint16_t node = NodeOf(depth, s.SearchPath[depth]);
    x.Trace.Ring[x.Steps & (kRingSize - 1)] = node;
    if (x.Steps <= kLogSteps) {
      x.Log.Node[x.Steps - 1] = node;
      x.Log.Test[x.Steps - 1] = s.CumLength[depth] + s.RestBound[depth];
    }
    TakeSnapshot(x.Trace, x.Steps, s.SearchPath, depth);
    return true;
  }
  [[gnu::always_inline]] static void PathWritten(int) {}
  // The prefix test compares with the record's own lengths, which the log does not follow.
  [[gnu::always_inline]] static void PrefixSeen(Worker& x) { x.Trace.LogValid = false; }
  [[gnu::always_inline]] static void OpenNode(Worker& x, Frame& f) {
    f.Tried = 0;
    f.Enter = x.Steps;
    f.Split[0] = f.Split[1] = 0;
    Meet(Meeting::kAnswer);
    if (x.Line.SplitFor.load(std::memory_order_relaxed) >= 0) GiveWork(x);
  }
  [[gnu::always_inline]] static void Record(Worker& x) {
    CarryRecord(x, x.Steps, x.Own.SearchPath, x.Own.CumLength);
  }
  [[gnu::always_inline]] static bool Suspends(Worker&) { return false; }
  // Whether a worker back at the node at `depth` unwinds past it; at the node it unwinds to, it
  // goes on with that node's next candidates.
  [[gnu::always_inline]] static bool Unwinds(Worker& x, int depth) {
    if (x.Stop) return true;
    if (x.UnwindTo > depth) return false;
    if (x.UnwindTo < depth) return true;
    x.UnwindTo = kNoUnwind;
    return false;
  }
  [[gnu::always_inline]] static void FinishNode(Worker& x, int depth) {
    Frame& f = x.Frames[depth];
    if (x.Stop) {
      if (!x.Parked) WithdrawSplits(f);  // after a take-over they are the other walk's
      return;
    }
    if (depth > x.UnwindTo) return;  // a lower length to beat cut it
    NoteSubtree(x, depth, x.Steps - f.Enter + 1);
    // The node's segment was on the path at every step of its subtree.
    const SearchStateData& s = x.Own;
    NoteSegment(x.Trace, SegmentKey(s.SearchPath[depth - 1], s.SearchPath[depth]),
                f.Enter > x.MaskFrom ? f.Enter : x.MaskFrom, x.Steps);
  }
};

void Derive(Walk& w, int d, int k) {
#if defined(__x86_64__) || defined(__i386__)
  if (LaneWidth == kWideLanes) {
    if (Tables.Masked && WantsBounds(d, w.S->AddressCount))
      DeriveLevelWithBoundWide(w, d, k);
    else
      DeriveLevelWithoutWide(w, d, k);
    return;
  }
#endif
  DeriveLevelWithout(w, d, k);
}

int32_t CandidateTest(const Walk& w, int d, int k) {
  const Level& level = w.Levels[d];
  const int32_t bound = WantsBounds(d, w.S->AddressCount) ? ComputeRemainderBound(level, k) : 0;
  return w.S->CumLength[d] + Tables.PosDistance[level.LastPos][level.Pos[k]] + bound;
}

// The candidates of the node SearchPath[0..SearchDepth] still to try, in order.
template <class M>
[[gnu::always_inline]] inline void RunCandidates(typename M::WalkerType& t, int depth) {
  using H = Hooks<M>;
  Walk& w = H::WalkOf(t);
  SearchStateData& s = H::StateOf(t);
  Frame& f = t.Frames[depth];
  Level& level = w.Levels[depth];
  const int n = s.AddressCount;
  const int d = depth + 1;
  const bool bounded = WantsBounds(depth, n);
  const int32_t base = s.CumLength[depth];
  const int16_t* leg = Tables.PosDistance[level.LastPos];
  // Alone, the walk keeps the candidates still to try to itself; with workers they stay in the
  // frame, where the walk hands them out and a walk taking over finds them.
  uint64_t open[2] = {f.Open[0], f.Open[1]};
  uint64_t* const bits = M::kHandsOut ? f.Open : open;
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
    H::PathWritten(d);
    bool split = false;
    if constexpr (M::kHandsOut) split = HasCandidate(f.Split, k);
    if (cum + bound >= s.LengthToBeat) {
      if (split) WithdrawSplit(t, f, k);
      continue;
    }
    s.SearchDepth = static_cast<int16_t>(d);
    s.OnPath[c] = 1;
    w.PathDepth[c] = static_cast<int16_t>(d);
    if constexpr (M::kHandsOut) ++f.Tried;
    if (d == n) {
      H::Record(t);  // RecordImprovement
    } else if (split) {
      if constexpr (M::kHandsOut) TakeTask<M>(t, depth, k);
    } else {
      Derive(w, d, k);
      ExtendPath<M>(t);
      if (H::Suspends(t)) {
        // The frames keep where the walk stands, for the walk that goes on from there.
        f.Open[0] = bits[0];
        f.Open[1] = bits[1];
        return;
      }
    }
    s.OnPath[c] = 0;
    w.PathDepth[c] = kOffPath;
    s.SearchDepth = static_cast<int16_t>(depth);
    if (H::Unwinds(t, depth)) return;
  }
}

template <class M>
void ExtendPath(typename M::WalkerType& t) {
  using H = Hooks<M>;
  Walk& w = H::WalkOf(t);
  SearchStateData& s = H::StateOf(t);
  const int depth = s.SearchDepth;
  if (!H::Step(t, depth)) return;
  Level& level = w.Levels[depth];
  const PointId last = s.SearchPath[depth];
  const int n = s.AddressCount;
  // The level holds exactly the positions whose address is off the path, in order, and does not
  // change while its candidates are tried: the cuts against the length to beat and the box test
  // can be decided for all of them at once (the length only falls during the loop, so a
  // candidate cut now stays cut).
  const int d = depth + 1;
  const bool bounded = WantsBounds(depth, n);
  const int32_t base = s.CumLength[depth];
  const int16_t* leg = Tables.PosDistance[level.LastPos];
  if (bounded && !level.BoundReady && level.Count > 0) BoundLevel(w, depth);
  FreeSet open =
      KeptAndFree(level, AddressMap.X[last], AddressMap.Y[last], s.LengthToBeat - base, bounded);
  // The two words are stored apart: stored together, the compiler moves them through the stack
  // into one vector store, and the walk waits for that at every step.
  Frame& f = t.Frames[depth];
  f.Open[1] = open.Bits[1];
  // The prefix test applies to a kept candidate that stands at position d with every earlier
  // position on the path; it cuts when its path is no shorter than the last record's at that
  // depth.
  const bool prefix = (open.Bits[0] & 1) != 0 && PrefixTest(level, d);
  if (prefix) H::PrefixSeen(t);
  if (prefix && base + leg[d] >= s.BestCum[d]) {
    s.SearchPath[d] = s.StartOrder[d];
    s.CumLength[d] = base + leg[d];
    s.RestBound[d] = s.LengthToBeat;
    open.Bits[0] &= ~uint64_t{1};
    H::PathWritten(d);
  }
  f.Open[0] = open.Bits[0];
  H::OpenNode(t, f);
  RunCandidates<M>(t, depth);
  H::FinishNode(t, depth);
}

template <class M>
void Resume(typename M::WalkerType& t, int depth, int park_depth) {
  using H = Hooks<M>;
  if (depth == park_depth) {
    ExtendPath<M>(t);
    return;
  }
  Resume<M>(t, depth + 1, park_depth);
  Walk& w = H::WalkOf(t);
  SearchStateData& s = H::StateOf(t);
  PointId c = s.SearchPath[depth + 1];
  s.OnPath[c] = 0;
  w.PathDepth[c] = kOffPath;
  s.SearchDepth = static_cast<int16_t>(depth);
  if (!H::Unwinds(t, depth)) RunCandidates<M>(t, depth);
  H::FinishNode(t, depth);
}

template void ExtendPath<Alone>(InOrderWalker&);
template void ExtendPath<InOrder>(InOrderWalker&);
template void ExtendPath<Ahead>(Worker&);
template void Resume<InOrder>(InOrderWalker&, int, int);
template void Resume<Ahead>(Worker&, int, int);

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
  InOrderWalker& t = MainWalker;
  t.W = &MainWalk;
  t.InOrder = true;
  t.Steps = 0;
  t.RecordAt = 0;
  t.Expected.Valid = false;
  std::memset(t.MeanSteps16, 0, sizeof t.MeanSteps16);
  t.Switching = false;
  // Spans replace many progress displays by one, which needs greys that may be drawn in any order.
  if (SearchThreads() > 1 && GreysInAnyOrder()) {
    // The run starts alone; once it has taken StartSteps steps it goes on where it stands as
    // the walk that hands out work.
    t.SwitchIn = SearchTuning.StartSteps;
    ExtendPath<Alone>(t);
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
      t.ServiceDue = true;
      StartWorkers();
      Resume<InOrder>(t, 0, depth);
    }
    FinishRun();
  } else {
    t.SwitchIn = kNever;
    ExtendPath<Alone>(t);
  }
  EndProgress();
  Beep();
  while (KeyPressed()) ReadKey();
}

}  // namespace pelgo
