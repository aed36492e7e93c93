// The optimisation run. The search visits the same steps, in the same order, as the plain
// rules; what is made cheap is the cost of a step:
// - the set of positions that take part in a level's bounds is fixed for all its candidates.
//   Each position keeps its neighbours sorted by distance for the whole run, and each level
//   keeps, per position, where in that list its two nearest still-present neighbours are; a
//   removed address moves these only past entries that left. Each candidate's bound then
//   follows from a per-level sum and the largest second distances.
// - the box test counts over a compact per-depth array of the off-path coordinates;
// - the progress path lives in the overlay and is only rasterised when the screen is shown;
//   each old segment is greyed once per full redraw, and greys and full redraws are deferred
//   until the screen is shown;
// - the key test is asked at each step and after each branch, where its answer can change.
#include "optimiser/search.h"

#include "editor/editor.h"
#include "screen/graphics.h"
#include "screen/keyboard.h"
#include "screen/map_view.h"
#include "screen/overlay.h"

namespace pelgo {

namespace {

constexpr int32_t kNoNeighbour = INT32_MAX / 4;  // m1/m2 without a neighbour; never summed
constexpr int kGrey = 8;
constexpr int kStatusX1 = 520, kStatusY1 = 470, kStatusX2 = 639, kStatusY2 = 479;
constexpr int kProgressEvery = 20;
constexpr int16_t kOffPath = INT16_MAX;  // PathDepth of an address not on the path
constexpr int kBoxBlock = 8;
constexpr int32_t kFarAway = INT32_MAX / 2;  // no box reaches this coordinate

// The positions of StartOrder[1..N] whose address is not on SearchPath[1..D], for one depth D.
struct Level {
  int16_t Count;
  int16_t Pos[kMaxPosition];  // increasing
  // Coordinates of Pos[k] for the box test, padded to a whole block with points that never
  // lie in a box.
  alignas(32) int32_t X[kMaxPosition + kBoxBlock];
  alignas(32) int32_t Y[kMaxPosition + kBoxBlock];
  bool BoundReady;  // the bound data below is up to date
  // Bound data, built only when a bound is needed (D + 3 < N): by position, the indexes in its
  // neighbour list of its two nearest neighbours in the level and their distances; their sum,
  // and the largest m2 split by address so that the largest m2 of the positions holding any
  // other address is at hand.
  uint8_t Near1[kMaxPosition + 1];
  uint8_t Near2[kMaxPosition + 1];
  int32_t M1[kMaxPosition + 1];
  int32_t M2[kMaxPosition + 1];
  int32_t Sum;
  int32_t TopM2;
  PointId TopM2Address;
  int32_t OtherM2;
};

struct SearchLevels {
  Level Levels[kMaxPosition + 1];
  int16_t FirstPos[kPointCount];      // first position holding each address, 0 if none
  int16_t NextPos[kMaxPosition + 1];  // next position holding the same address, 0 if none
  int16_t PathDepth[kPointCount];     // depth at which each address is on the path
  // Per position, the other positions' addresses and distances, nearest first.
  PointId NearAddress[kMaxPosition + 1][kMaxPosition];
  int32_t NearDistance[kMaxPosition + 1][kMaxPosition];
  uint32_t Greyed[kPointCount][kPointCount];  // generation in which segment a->b was greyed
  uint32_t GreyGeneration;
  uint32_t GreyEpoch;
};

SearchLevels Work;

void SortNeighbours(int n) {
  const PointId* order = SearchState.StartOrder;
  for (int p = 1; p <= n; ++p) {
    const int16_t* row = DistanceTable[order[p]];
    PointId* addr = Work.NearAddress[p];
    int32_t* dist = Work.NearDistance[p];
    int count = 0;
    for (int q = 1; q <= n; ++q) {
      if (q == p) continue;
      // Insertion keeps equal distances in position order; any order of ties gives the same
      // two smallest values.
      int32_t d = row[order[q]];
      int k = count++;
      for (; k > 0 && dist[k - 1] > d; --k) {
        dist[k] = dist[k - 1];
        addr[k] = addr[k - 1];
      }
      dist[k] = d;
      addr[k] = order[q];
    }
  }
}

// Per-run tables of the start order.
void IndexPositions() {
  const SearchStateData& s = SearchState;
  int n = s.AddressCount;
  for (int p = 0; p <= n; ++p) {
    Work.FirstPos[s.StartOrder[p]] = 0;
    Work.PathDepth[s.StartOrder[p]] = kOffPath;
  }
  for (int p = n; p >= 1; --p) {
    PointId a = s.StartOrder[p];
    Work.NextPos[p] = Work.FirstPos[a];
    Work.FirstPos[a] = static_cast<int16_t>(p);
  }
  SortNeighbours(n);
}

// First index from k of position p's neighbour list whose address is in level `depth`.
int NextInLevel(int p, int k, int depth) {
  const PointId* addr = Work.NearAddress[p];
  int end = SearchState.AddressCount - 1;
  while (k < end && Work.PathDepth[addr[k]] <= depth) ++k;
  return k;
}

int32_t NearDistance(int p, int k) {
  return k < SearchState.AddressCount - 1 ? Work.NearDistance[p][k] : kNoNeighbour;
}

// Sets M1/M2 of p from its indexes and adds it to the level's sums.
void AddToSums(Level& level, int p) {
  int32_t m1 = NearDistance(p, level.Near1[p]);
  int32_t m2 = NearDistance(p, level.Near2[p]);
  level.M1[p] = m1;
  level.M2[p] = m2;
  level.Sum += m1 + m2;
  PointId a = SearchState.StartOrder[p];
  if (m2 > level.TopM2) {
    if (a != level.TopM2Address) level.OtherM2 = level.TopM2;
    level.TopM2 = m2;
    level.TopM2Address = a;
  } else if (a != level.TopM2Address && m2 > level.OtherM2) {
    level.OtherM2 = m2;
  }
}

void ClearSums(Level& level) {
  level.Sum = 0;
  level.TopM2 = 0;
  level.TopM2Address = -1;
  level.OtherM2 = 0;
}

void PadCoordinates(Level& level) {
  for (int k = level.Count; k < level.Count + kBoxBlock; ++k) {
    level.X[k] = kFarAway;
    level.Y[k] = kFarAway;
  }
}

void BuildFirstLevel() {
  const SearchStateData& s = SearchState;
  Level& level = Work.Levels[0];
  level.Count = 0;
  for (int p = 1; p <= s.AddressCount; ++p) {
    PointId a = s.StartOrder[p];
    if (s.OnPath[a]) continue;
    level.Pos[level.Count] = static_cast<int16_t>(p);
    level.X[level.Count] = AddressMap.X[a];
    level.Y[level.Count] = AddressMap.Y[a];
    ++level.Count;
  }
  PadCoordinates(level);
  level.BoundReady = false;
}

void FirstLevelBound() {
  Level& level = Work.Levels[0];
  ClearSums(level);
  for (int k = 0; k < level.Count; ++k) {
    int p = level.Pos[k];
    int n1 = NextInLevel(p, 0, 0);
    level.Near1[p] = static_cast<uint8_t>(n1);
    level.Near2[p] = static_cast<uint8_t>(NextInLevel(p, n1 + 1, 0));
    AddToSums(level, p);
  }
}

// Level `depth` from level depth-1: the positions holding SearchPath[depth] leave.
void DeriveLevel(int depth) {
  const Level& parent = Work.Levels[depth - 1];
  Level& level = Work.Levels[depth];
  PointId gone = SearchState.SearchPath[depth];
  const PointId* order = SearchState.StartOrder;
  int count = 0;
  for (int k = 0; k < parent.Count; ++k) {
    int16_t p = parent.Pos[k];
    level.Pos[count] = p;
    level.X[count] = parent.X[k];
    level.Y[count] = parent.Y[k];
    count += order[p] != gone;
  }
  level.Count = static_cast<int16_t>(count);
  PadCoordinates(level);
  level.BoundReady = false;
}

void DeriveLevelBound(int depth) {
  const Level& parent = Work.Levels[depth - 1];
  Level& level = Work.Levels[depth];
  PointId gone = SearchState.SearchPath[depth];
  ClearSums(level);
  for (int k = 0; k < level.Count; ++k) {
    int p = level.Pos[k];
    const PointId* addr = Work.NearAddress[p];
    int n1 = parent.Near1[p];
    int n2 = parent.Near2[p];
    // Only entries of the gone address left; the entries between n1 and n2 had left before.
    if (addr[n1] == gone) {
      n1 = NextInLevel(p, n2, depth);
      n2 = NextInLevel(p, n1 + 1, depth);
    } else if (addr[n2] == gone) {
      n2 = NextInLevel(p, n2 + 1, depth);
    }
    level.Near1[p] = static_cast<uint8_t>(n1);
    level.Near2[p] = static_cast<uint8_t>(n2);
    AddToSums(level, p);
  }
}

// The bound data of a level is built the first time a candidate of the level needs a bound,
// from its parent's, which is then ready too.
const Level& BoundLevel(int depth) {
  int first = depth;
  while (first > 0 && !Work.Levels[first].BoundReady) --first;
  if (!Work.Levels[first].BoundReady) {
    FirstLevelBound();
    Work.Levels[0].BoundReady = true;
  }
  for (int d = first + 1; d <= depth; ++d) {
    DeriveLevelBound(d);
    Work.Levels[d].BoundReady = true;
  }
  return Work.Levels[depth];
}

// True when another off-path position lies in the closed rectangle spanned by the last point
// and the candidate. The candidate's own position always lies in it, hence the count of two.
bool BoxBlocked(const Level& level, int32_t lx, int32_t ly, int32_t cx, int32_t cy) {
  int32_t x_lo = lx < cx ? lx : cx;
  int32_t y_lo = ly < cy ? ly : cy;
  uint32_t x_span = static_cast<uint32_t>((lx < cx ? cx : lx) - x_lo);
  uint32_t y_span = static_cast<uint32_t>((ly < cy ? cy : ly) - y_lo);
  int blocks = (level.Count + kBoxBlock - 1) / kBoxBlock;
  const int32_t* xs = level.X;
  const int32_t* ys = level.Y;
  int inside = 0;
  for (int b = 0; b < blocks; ++b, xs += kBoxBlock, ys += kBoxBlock) {
    int in_block = 0;
    for (int k = 0; k < kBoxBlock; ++k) {
      int in_x = static_cast<uint32_t>(xs[k] - x_lo) <= x_span;
      int in_y = static_cast<uint32_t>(ys[k] - y_lo) <= y_span;
      in_block += in_x & in_y;
    }
    inside += in_block;
    if (inside > 1) return true;
  }
  return false;
}

void ShowProgress() {
  SearchStateData& s = SearchState;
  ShowSearchPath();
  Overlay.DotsShown = true;
  Overlay.DotCount = s.AddressCount;
  for (int k = 1; k <= s.AddressCount; ++k) Overlay.Dots[k - 1] = s.StartOrder[k];
  Overlay.TextShown = true;
  Overlay.Number = s.NodeCount;
  Overlay.TextWidth = 10;
  Overlay.TextX = kStatusX1;
  Overlay.TextY = kStatusY1;
  Overlay.TextColour = Graphics.Colour;
}

}  // namespace

void BuildSearchLevels() {
  IndexPositions();
  // Level 0 takes every position whose address is off the path at depth 0; undo the marks of
  // depths 1..SearchDepth-1 while building it.
  SearchStateData& s = SearchState;
  int top = s.SearchDepth - 1;
  for (int d = 1; d <= top; ++d) s.OnPath[s.SearchPath[d]] = 0;
  BuildFirstLevel();
  for (int d = 1; d <= top; ++d) {
    s.OnPath[s.SearchPath[d]] = 1;
    Work.PathDepth[s.SearchPath[d]] = static_cast<int16_t>(d);
  }
  for (int d = 1; d <= top; ++d) DeriveLevel(d);
}

void ComputeRemainderBound() {
  SearchStateData& s = SearchState;
  int depth = s.SearchDepth;
  if (depth + 2 >= s.AddressCount) {
    s.RestBound[depth] = 0;
    return;
  }
  const Level& level = BoundLevel(depth - 1);
  PointId t = s.SearchPath[depth];
  // The newest address adds only its m1 (at every position holding it) and never sets M.
  int32_t sum = level.Sum;
  for (int p = Work.FirstPos[t]; p != 0; p = Work.NextPos[p]) sum -= level.M2[p];
  int32_t largest = t == level.TopM2Address ? level.OtherM2 : level.TopM2;
  s.RestBound[depth] = (sum - largest) / 2;
}

void PrefixTest() {
  SearchStateData& s = SearchState;
  int k = 1;
  while (k < s.SearchDepth && s.OnPath[s.StartOrder[k]] == 1) ++k;
  if (k == s.SearchDepth) {
    s.RestBound[s.SearchDepth] = s.LengthToBeat;
  } else {
    ComputeRemainderBound();
  }
}

void ShowSearchPath() {
  SearchStateData& s = SearchState;
  uint8_t colour = static_cast<uint8_t>(RouteSet[EditorCursor.CurrentRoute].Colour);
  SetColour(kGrey);
  // A grey fill of the status field still owed to the framebuffer already covers this one (the
  // owed work is all in one colour, so its order does not matter); asking again would make the
  // overlay paint what it owes, a pending full redraw included.
  const int32_t* owed = Overlay.Fill;
  bool fill_owed = Overlay.FillPending && Graphics.FillColour == kDeferredColour &&
                   owed[0] == kStatusX1 && owed[1] == kStatusY1 && owed[2] == kStatusX2 &&
                   owed[3] == kStatusY2;
  if (!fill_owed) DeferFill(kStatusX1, kStatusY1, kStatusX2, kStatusY2);
  // A segment greyed since the last full redraw is still grey in the framebuffer: only status
  // fills in the same grey and other greys have touched it since. Whatever the overlay put on
  // it is not in the framebuffer.
  if (Graphics.Epoch != Work.GreyEpoch) {
    Work.GreyEpoch = Graphics.Epoch;
    ++Work.GreyGeneration;
  }
  bool fill_is_grey = Graphics.FillColour == kGrey;
  while (s.ShownCount > 0) {
    PointId a = s.ShownPath[s.ShownCount - 1];
    PointId b = s.ShownPath[s.ShownCount];
    if (!fill_is_grey || Work.Greyed[a][b] != Work.GreyGeneration) {
      DeferLine(ScreenX(AddressMap.X[a]), ScreenY(AddressMap.Y[a]), ScreenX(AddressMap.X[b]),
                ScreenY(AddressMap.Y[b]));
      Work.Greyed[a][b] = Work.GreyGeneration;
    }
    --s.ShownCount;
  }
  SetColour(colour);
  while (s.ShownCount < s.SearchDepth) {
    ++s.ShownCount;
    s.ShownPath[s.ShownCount] = s.SearchPath[s.ShownCount];
  }
  Overlay.PathShown = true;
  Overlay.PathCount = s.SearchDepth;
  for (int d = 0; d <= s.SearchDepth; ++d) Overlay.Path[d] = s.SearchPath[d];
  Overlay.PathColour = colour;
  // A progress display sets dots and text again; a record's path runs through every address
  // and its status fill has cleared the old text.
  Overlay.DotsShown = false;
  Overlay.TextShown = false;
  Graphics.Dirty = true;
}

void RecordImprovement() {
  SearchStateData& s = SearchState;
  Route& route = RouteSet[EditorCursor.CurrentRoute];
  int n = s.AddressCount;
  route.Len = static_cast<int16_t>(s.CumLength[n]);
  ShowSearchPath();
  for (int p = 0; p <= n; ++p) {
    s.ShownPath[p] = s.SearchPath[p];
    route.Points[p] = s.SearchPath[p];
  }
  if (s.BestCum[1] < kNoRecord) {
    DeferMapRedraw();  // painted when next shown: another record may come first
    Beep();
  }
  for (int d = 0; d <= kMaxPosition; ++d) s.BestCum[d] = s.CumLength[d];
  s.LengthToBeat = s.CumLength[n];
  if (SearchRecordHook != nullptr) SearchRecordHook();
}

void ExtendPath() {
  SearchStateData& s = SearchState;
  ++s.NodeCount;
  if (s.NodeCount % kProgressEvery == 0) ShowProgress();
  int depth = s.SearchDepth;
  if (depth == 0) {
    BuildFirstLevel();
  } else {
    DeriveLevel(depth);
  }
  const Level& level = Work.Levels[depth];
  PointId last = s.SearchPath[depth];
  int32_t lx = AddressMap.X[last];
  int32_t ly = AddressMap.Y[last];
  int n = s.AddressCount;
  // The key test is asked for every candidate, and a waiting key passes over every candidate
  // from then on. Between two steps (entering a level, coming back from one) the answer can only
  // change with time, so asking at those points is the same search.
  if (KeyPressed()) return;
  for (int k = 0; k < level.Count; ++k) {
    int i = level.Pos[k];
    PointId c = s.StartOrder[i];
    // The level holds exactly the positions whose address is off the path, in order.
    if (BoxBlocked(level, lx, ly, level.X[k], level.Y[k])) continue;
    int d = depth + 1;
    s.SearchDepth = static_cast<int16_t>(d);
    s.SearchPath[d] = c;
    s.CumLength[d] = s.CumLength[depth] + DistanceTable[c][last];
    if (i == d && s.CumLength[d] >= s.BestCum[d]) {
      PrefixTest();
    } else {
      ComputeRemainderBound();
    }
    s.OnPath[c] = 1;
    Work.PathDepth[c] = static_cast<int16_t>(d);
    if (s.CumLength[d] + s.RestBound[d] < s.LengthToBeat) {
      if (d == n) {
        RecordImprovement();
      } else {
        ExtendPath();
      }
      s.OnPath[c] = 0;
      Work.PathDepth[c] = kOffPath;
      s.SearchDepth = static_cast<int16_t>(depth);
      if (KeyPressed()) return;
      continue;
    }
    s.OnPath[c] = 0;
    Work.PathDepth[c] = kOffPath;
    s.SearchDepth = static_cast<int16_t>(depth);
  }
}

void OptimiseRoute(int16_t r) {
  SearchStateData& s = SearchState;
  const Route& route = RouteSet[r];
  int n = route.Count;
  s.NodeCount = 0;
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
  s.LengthToBeat = route.Len;
  IndexPositions();
  ++Work.GreyGeneration;  // the last run's flattened path lies on its greys
  ExtendPath();
  FlattenOverlay();
  Graphics.Dirty = true;
  Beep();
  while (KeyPressed()) ReadKey();
}

}  // namespace pelgo
