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
#include "optimiser/search.h"

#include "optimiser/search_levels.h"
#include "platform/host.h"
#include "screen/display.h"
#include "screen/graphics.h"
#include "screen/keyboard.h"

namespace pelgo {

namespace {

constexpr int kProgressEvery = 20;

// The progress display of every 20th step: the path, the route's dots and the step count.
void ShowProgress() {
  ShowSearchPath();
  ShowProgressMarks(SearchState.NodeCount);
  if (HostWantsScreen()) ShowScreen();
}

}  // namespace

void ShowSearchPath() {
  SearchStateData& s = SearchState;
  const int colour = RouteSet[s.RouteNumber].Colour;
  ClearStatusField();
  // The old segments are drawn over in dark grey, from the last to the first.
  while (s.ShownCount > 0) {
    GreySegment(s.ShownPath[s.ShownCount - 1], s.ShownPath[s.ShownCount]);
    --s.ShownCount;
  }
  SetColour(colour);
  while (s.ShownCount < s.SearchDepth) {
    ++s.ShownCount;
    s.ShownPath[s.ShownCount] = s.SearchPath[s.ShownCount];
  }
  ShowProgressPath(s.ShownPath, s.ShownCount, colour);
}

void RecordImprovement() {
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
  if (RecordObserver != nullptr) RecordObserver();
}

void ExtendPath() {
  SearchStateData& s = SearchState;
  // A counter of 32 bits that wraps around; a long enough run does get there.
  s.NodeCount = static_cast<int32_t>(static_cast<uint32_t>(s.NodeCount) + 1);
  if (s.NodeCount % kProgressEvery == 0) ShowProgress();
  int depth = s.SearchDepth;
  if (depth == 0) BuildFirstLevel();  // deeper levels are built by the level above
  Level& level = Work.Levels[depth];
  PointId last = s.SearchPath[depth];
  int n = s.AddressCount;
  // The key test is asked for every candidate, and a waiting key passes over every candidate
  // from then on. Between two steps (entering a level, coming back from one) the answer can only
  // change with time, so asking at those points is the same search.
  if (KeyPressed()) return;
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
  if (bounded && !level.BoundReady && (open.Bits[0] | open.Bits[1]) != 0) BoundLevel(depth);
  // The cuts against the length to beat, decided for all candidates without branching; the
  // length only falls during the loop, so a candidate cut now stays cut.
  for (int w = 0; w < 2; ++w) {
    uint64_t kept = 0;
    for (uint64_t bits = open.Bits[w]; bits != 0; bits &= bits - 1) {
      int k = w * 64 + __builtin_ctzll(bits);
      int32_t total = base + leg[level.Pos[k]] + bound_of(k);
      kept |= static_cast<uint64_t>(total < s.LengthToBeat) << (k % 64);
    }
    open.Bits[w] = kept;
  }
  for (int w = 0; w < 2; ++w) {
    for (uint64_t bits = open.Bits[w]; bits != 0; bits &= bits - 1) {
      int k = w * 64 + __builtin_ctzll(bits);
      int i = level.Pos[k];
      PointId c = s.StartOrder[i];
      int32_t cum = base + leg[i];
      int32_t bound = bound_of(k);
      s.SearchPath[d] = c;
      s.CumLength[d] = cum;
      s.RestBound[d] = bound;
      if (cum + bound >= s.LengthToBeat) continue;
      s.SearchDepth = static_cast<int16_t>(d);
      s.OnPath[c] = 1;
      Work.PathDepth[c] = static_cast<int16_t>(d);
      if (d == n) {
        RecordImprovement();
      } else {
#if defined(__x86_64__) || defined(__i386__)
        if (LaneWidth == kWideLanes) {
          DeriveLevelWithoutWide(d, k);
        } else {
          DeriveLevelWithout(d, k);
        }
#else
        DeriveLevelWithout(d, k);
#endif
        ExtendPath();
      }
      s.OnPath[c] = 0;
      Work.PathDepth[c] = kOffPath;
      s.SearchDepth = static_cast<int16_t>(depth);
      if (KeyPressed()) return;
    }
  }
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
  ExtendPath();
  EndProgress();
  Beep();
  while (KeyPressed()) ReadKey();
}

}  // namespace pelgo
