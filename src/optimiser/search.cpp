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

#include <array>
#include <utility>

#include "editor/editor.h"
#include "screen/graphics.h"
#include "screen/keyboard.h"
#include "screen/map_view.h"
#include "screen/overlay.h"

namespace pelgo {

namespace {

// m1/m2 without a neighbour. It never reaches a bound that is used: with a bound to compute, at
// least four positions take part, each with three neighbours.
constexpr int16_t kNoNeighbour = INT16_MAX;
constexpr int kGrey = 8;
constexpr int kStatusX1 = 520, kStatusY1 = 470, kStatusX2 = 639, kStatusY2 = 479;
constexpr int kProgressEvery = 20;
constexpr int16_t kOffPath = INT16_MAX;       // PathDepth of an address not on the path
constexpr PointId kEndAddress = kPointCount;  // ends every neighbour list; never on the path
constexpr int kLanes = 8;
constexpr int kMaxBlocks = (kMaxPosition + kLanes - 1) / kLanes;
constexpr int kWideLanes = 16;
constexpr int kMaxWideBlocks = (kMaxPosition + kWideLanes - 1) / kWideLanes;

// Eight int16 lanes: the box test runs over a level's candidates eight at a time.
typedef int16_t Lanes __attribute__((vector_size(2 * kLanes)));
typedef int16_t WideLanes __attribute__((vector_size(2 * kWideLanes)));

// The positions of StartOrder[1..N] whose address is not on SearchPath[1..D], for one depth D.
struct Level {
  int16_t Count;
  bool BoundReady;  // the bound data below is up to date
  // Positions (increasing) and their coordinates; whole blocks of lanes may be read past Count.
  alignas(32) int16_t Pos[kMaxPosition + kWideLanes];
  alignas(32) int16_t X[kMaxPosition + kWideLanes];
  alignas(32) int16_t Y[kMaxPosition + kWideLanes];
  uint8_t Free[kMaxPosition];  // indexes of the candidates that pass the box test
  // Bound data, built only when a bound is needed (D + 3 < N): by position, the indexes in its
  // neighbour list of its two nearest neighbours in the level and its second distance; the sum
  // of both distances over the level, and the largest m2 split by address so that the largest
  // m2 of the positions holding any other address is at hand.
  uint8_t Near1[kMaxPosition + 1];
  uint8_t Near2[kMaxPosition + 1];
  int32_t M2[kMaxPosition + 1];
  int32_t Sum;
  int32_t TopM2;
  PointId TopM2Address;
  int32_t OtherM2;
};

struct SearchLevels {
  Level Levels[kMaxPosition + 1];
  int16_t FirstPos[kPointCount];       // first position holding each address, 0 if none
  int16_t NextPos[kMaxPosition + 1];   // next position holding the same address, 0 if none
  int16_t PathDepth[kPointCount + 1];  // depth at which each address is on the path
  // Per position, the other positions' addresses and distances, nearest first, then two
  // entries of kEndAddress at kNoNeighbour; the two nearest in a level never pass them.
  PointId NearAddress[kMaxPosition + 1][kMaxPosition + 1];
  int16_t NearDistance[kMaxPosition + 1][kMaxPosition + 1];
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
    int16_t* dist = Work.NearDistance[p];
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
    for (int k = count; k < count + 2; ++k) {
      addr[k] = kEndAddress;
      dist[k] = kNoNeighbour;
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
  Work.PathDepth[kEndAddress] = kOffPath;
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
  while (Work.PathDepth[addr[k]] <= depth) ++k;
  return k;
}

// The level's running sums and largest second distances.
struct Sums {
  int32_t Sum = 0;
  int32_t TopM2 = 0;
  PointId TopM2Address = -1;
  int32_t OtherM2 = 0;

  void Add(int32_t m1, int32_t m2, PointId a) {
    Sum += m1 + m2;
    bool above = m2 > TopM2;
    int32_t raised = m2 > OtherM2 ? m2 : OtherM2;
    OtherM2 = a == TopM2Address ? OtherM2 : (above ? TopM2 : raised);
    TopM2Address = above ? a : TopM2Address;
    TopM2 = above ? m2 : TopM2;
  }

  void Store(Level& level) const {
    level.Sum = Sum;
    level.TopM2 = TopM2;
    level.TopM2Address = TopM2Address;
    level.OtherM2 = OtherM2;
  }
};

// Sets position p's nearest two from their indexes and adds it to the sums.
[[gnu::always_inline]] inline void AddPosition(Level& level, Sums& sums, int p, int n1, int n2) {
  const int16_t* dist = Work.NearDistance[p];
  level.Near1[p] = static_cast<uint8_t>(n1);
  level.Near2[p] = static_cast<uint8_t>(n2);
  level.M2[p] = dist[n2];
  sums.Add(dist[n1], dist[n2], SearchState.StartOrder[p]);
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
  level.BoundReady = false;
}

void FirstLevelBound() {
  Level& level = Work.Levels[0];
  Sums sums;
  for (int k = 0; k < level.Count; ++k) {
    int p = level.Pos[k];
    int n1 = NextInLevel(p, 0, 0);
    AddPosition(level, sums, p, n1, NextInLevel(p, n1 + 1, 0));
  }
  sums.Store(level);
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
  level.BoundReady = false;
}

// Copies lanes [from, from + count) of `src` to `dst`, in whole blocks: lanes past the end may be
// read and written.
// A few blocks: kept as vector moves, not turned into a library call.
[[gnu::optimize("no-tree-loop-distribute-patterns")]] void CopyLanes(int16_t* dst,
                                                                     const int16_t* src,
                                                                     int count) {
  for (int k = 0; k < count; k += kLanes) __builtin_memcpy(dst + k, src + k, sizeof(Lanes));
}

// Level depth from level depth-1 when the address that left stands once, at index `gone`.
void DeriveLevelWithout(int depth, int gone) {
  const Level& parent = Work.Levels[depth - 1];
  Level& level = Work.Levels[depth];
  int after = parent.Count - gone - 1;
  CopyLanes(level.Pos, parent.Pos, gone);
  CopyLanes(level.Pos + gone, parent.Pos + gone + 1, after);
  CopyLanes(level.X, parent.X, gone);
  CopyLanes(level.X + gone, parent.X + gone + 1, after);
  CopyLanes(level.Y, parent.Y, gone);
  CopyLanes(level.Y + gone, parent.Y + gone + 1, after);
  level.Count = static_cast<int16_t>(parent.Count - 1);
  level.BoundReady = false;
}

void DeriveLevelBound(int depth) {
  const Level& parent = Work.Levels[depth - 1];
  Level& level = Work.Levels[depth];
  PointId gone = SearchState.SearchPath[depth];
  Sums sums;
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
    AddPosition(level, sums, p, n1, n2);
  }
  sums.Store(level);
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

// The bound of a candidate address t standing once in the start order: t adds only its m1 and
// never sets M.
int32_t SingleBound(const Level& level, int position, PointId t) {
  int32_t largest = t == level.TopM2Address ? level.OtherM2 : level.TopM2;
  return (level.Sum - level.M2[position] - largest) / 2;
}

// Fills level.Free with the candidates that no other off-path position blocks, that is, whose
// closed rectangle with the last point (lx, ly) holds no position but their own; returns their
// number. Each candidate is a lane, each position is tested against all lanes at once.
template <typename V, int Blocks>
[[gnu::always_inline]] inline int FindFreeIn(Level& level, int16_t lx, int16_t ly) {
  constexpr int kWidth = sizeof(V) / sizeof(int16_t);
  V lo_x[Blocks], hi_x[Blocks], lo_y[Blocks], hi_y[Blocks], inside[Blocks];
  const V last_x = V{} + lx;
  const V last_y = V{} + ly;
  for (int b = 0; b < Blocks; ++b) {
    V xs, ys;
    __builtin_memcpy(&xs, level.X + b * kWidth, sizeof xs);
    __builtin_memcpy(&ys, level.Y + b * kWidth, sizeof ys);
    lo_x[b] = xs < last_x ? xs : last_x;
    hi_x[b] = xs < last_x ? last_x : xs;
    lo_y[b] = ys < last_y ? ys : last_y;
    hi_y[b] = ys < last_y ? last_y : ys;
    inside[b] = V{};
  }
  int count = level.Count;
  for (int j = 0; j < count; ++j) {
    const V bx = V{} + level.X[j];
    const V by = V{} + level.Y[j];
    for (int b = 0; b < Blocks; ++b) {
      inside[b] -= (bx >= lo_x[b]) & (bx <= hi_x[b]) & (by >= lo_y[b]) & (by <= hi_y[b]);
    }
  }
  alignas(32) int16_t counts[Blocks * kWidth];
  __builtin_memcpy(counts, inside, sizeof counts);
  int free = 0;
  for (int k = 0; k < count; ++k) {
    level.Free[free] = static_cast<uint8_t>(k);
    free += counts[k] <= 1;  // its own position always lies in its rectangle
  }
  return free;
}

using FreeFinder = int (*)(Level&, int16_t, int16_t);

template <int Blocks>
int FindFreeNarrow(Level& level, int16_t lx, int16_t ly) {
  return FindFreeIn<Lanes, Blocks>(level, lx, ly);
}

template <int... Blocks>
constexpr auto NarrowFinders(std::integer_sequence<int, Blocks...>) {
  return std::array<FreeFinder, sizeof...(Blocks) + 1>{nullptr, &FindFreeNarrow<Blocks + 1>...};
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen lanes where the processor has them.
template <int Blocks>
[[gnu::target("avx2")]] int FindFreeWide(Level& level, int16_t lx, int16_t ly) {
  return FindFreeIn<WideLanes, Blocks>(level, lx, ly);
}

template <int... Blocks>
constexpr auto WideFinders(std::integer_sequence<int, Blocks...>) {
  return std::array<FreeFinder, sizeof...(Blocks) + 1>{nullptr, &FindFreeWide<Blocks + 1>...};
}

bool HasWideLanes() {
  return __builtin_cpu_supports("avx2");
}
#endif

constexpr auto kNarrowFinders = NarrowFinders(std::make_integer_sequence<int, kMaxBlocks>{});
#if defined(__x86_64__) || defined(__i386__)
constexpr auto kWideFinders = WideFinders(std::make_integer_sequence<int, kMaxWideBlocks>{});
#endif

bool wide_lanes = false;  // set at the start of each run

int FindFree(Level& level, int16_t lx, int16_t ly) {
  if (level.Count == 0) return 0;
#if defined(__x86_64__) || defined(__i386__)
  if (wide_lanes) return kWideFinders[(level.Count + kWideLanes - 1) / kWideLanes](level, lx, ly);
#endif
  return kNarrowFinders[(level.Count + kLanes - 1) / kLanes](level, lx, ly);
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
  int free = FindFree(level, AddressMap.X[last], AddressMap.Y[last]);
  int d = depth + 1;
  bool bounded = d + 2 < n;
  int32_t base = s.CumLength[depth];
  for (int f = 0; f < free; ++f) {
    int k = level.Free[f];
    int i = level.Pos[k];
    PointId c = s.StartOrder[i];
    int32_t cum = base + DistanceTable[c][last];
    s.SearchPath[d] = c;
    s.CumLength[d] = cum;
    int32_t bound;
    if (i == d && k == 0 && cum >= s.BestCum[d]) {
      // The prefix test's cut: no off-path position comes before the candidate's, so the path
      // holds the first d - 1 addresses of the start order.
      bound = s.LengthToBeat;
    } else if (!bounded) {
      bound = 0;
    } else {
      // An address that stands twice is always blocked by its twin, so a candidate stands once.
      if (!level.BoundReady) BoundLevel(depth);
      bound = SingleBound(level, i, c);
    }
    s.RestBound[d] = bound;
    if (cum + bound >= s.LengthToBeat) continue;
    s.SearchDepth = static_cast<int16_t>(d);
    s.OnPath[c] = 1;
    Work.PathDepth[c] = static_cast<int16_t>(d);
    if (d == n) {
      RecordImprovement();
    } else {
      DeriveLevelWithout(d, k);
      ExtendPath();
    }
    s.OnPath[c] = 0;
    Work.PathDepth[c] = kOffPath;
    s.SearchDepth = static_cast<int16_t>(depth);
    if (KeyPressed()) return;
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
#if defined(__x86_64__) || defined(__i386__)
  wide_lanes = !SearchNarrowLanes && HasWideLanes();
#endif
  ++Work.GreyGeneration;  // the last run's flattened path lies on its greys
  ExtendPath();
  FlattenOverlay();
  Graphics.Dirty = true;
  Beep();
  while (KeyPressed()) ReadKey();
}

}  // namespace pelgo
