// The literal optimisation run; see reference_search.h.
#include "reference_search.h"

#include "editor/editor.h"
#include "optimiser/search.h"
#include "platform/headless.h"
#include "platform/host.h"
#include "screen/graphics.h"
#include "screen/keyboard.h"
#include "screen/map_view.h"

namespace pelgo::reference {

namespace {

// Lengths are kept in 32 bits, as the program keeps them, so that a route longer than 32767 is
// searched alike; within the 16-bit range this is the 16-bit rule. No record yet: the largest
// value.
constexpr int32_t kNone = INT32_MAX;
// A distance to no neighbour.
constexpr int32_t kNoNeighbour = 32767;

void DrawSegment(PointId a, PointId b) {
  DrawLine(ScreenX(AddressMap.X[a]), ScreenY(AddressMap.Y[a]), ScreenX(AddressMap.X[b]),
           ScreenY(AddressMap.Y[b]));
}

// Overdraws the old path in colour 8 first, then draws the current one, so segments common to both
// end in the route's colour. Afterwards ShownPath and ShownCount match the search path.
void RefShowSearchPath() {
  RefStateData& s = RefState;
  SetColour(8);
  FillRect(520, 470, 639, 479);
  while (s.ShownCount > 0) {
    DrawSegment(s.ShownPath[s.ShownCount - 1], s.ShownPath[s.ShownCount]);
    --s.ShownCount;
  }
  SetColour(RouteSet[EditorCursor.CurrentRoute].Colour);
  while (s.ShownCount < s.SearchDepth) {
    ++s.ShownCount;
    s.ShownPath[s.ShownCount] = s.SearchPath[s.ShownCount];
    DrawSegment(s.ShownPath[s.ShownCount - 1], s.ShownPath[s.ShownCount]);
  }
}

// Runs only at full depth. The route itself is rewritten at once, so a run stopped by a key keeps
// the best order found so far; StartOrder stays as it was, because the loops in progress index it.
void RefRecordImprovement() {
  RefStateData& s = RefState;
  int n = s.AddressCount;
  Route& route = RouteSet[EditorCursor.CurrentRoute];
  route.Len = static_cast<int16_t>(s.CumLength[n]);
  RefShowSearchPath();
  for (int p = 0; p <= n; ++p) {
    s.ShownPath[p] = s.SearchPath[p];
    route.Points[p] = s.SearchPath[p];
  }
  // True from the second record of a run on; the test must come before BestCum is overwritten
  // below.
  if (s.BestCum[1] < kNone) {
    DrawMap();
    Beep();
  }
  for (int d = 0; d <= kMaxPosition; ++d) s.BestCum[d] = s.CumLength[d];
  s.LengthToBeat = s.CumLength[n];
  if (RefRecordHook != nullptr) RefRecordHook();
}

// Tells whether another unvisited address lies in the rectangle between the path's end and
// candidate i, edges included. With city-block legs such a stop costs nothing extra: (0,0) to
// (4,3) is 7, directly or through (2,1).
bool RefBoxBlocked(int i, int lx, int ly) {
  const RefStateData& s = RefState;
  PointId c = s.StartOrder[i];
  int cx = AddressMap.X[c], cy = AddressMap.Y[c];
  int x_lo = lx < cx ? lx : cx, x_hi = lx < cx ? cx : lx;
  int y_lo = ly < cy ? ly : cy, y_hi = ly < cy ? cy : ly;
  for (int k = 1; k <= s.AddressCount; ++k) {
    if (k == i) continue;
    PointId b = s.StartOrder[k];
    if (s.OnPath[b] != 0) continue;
    int bx = AddressMap.X[b], by = AddressMap.Y[b];
    if (x_lo <= bx && bx <= x_hi && y_lo <= by && by <= y_hi) return true;
  }
  return false;
}

void RefExtendPath() {
  RefStateData& s = RefState;
  ++s.NodeCount;
  int n = s.AddressCount;
  if (s.NodeCount % 20 == 0) {
    RefShowSearchPath();
    for (int k = 1; k <= n; ++k) {
      PointId p = s.StartOrder[k];
      PutPixel(ScreenX(AddressMap.X[p]), ScreenY(AddressMap.Y[p]), 15);
    }
    char text[256];
    DrawText(520, 470, FormatNumber(s.NodeCount, 10, text));
  }
  PointId last = s.SearchPath[s.SearchDepth];
  int lx = AddressMap.X[last], ly = AddressMap.Y[last];
  for (int i = 1; i <= n; ++i) {
    PointId c = s.StartOrder[i];
    if (s.OnPath[c] == 1) continue;
    // A waiting key is not read here, so every level runs out its loop without going deeper and
    // the recursion unwinds.
    if (KeyPressed()) continue;
    if (RefBoxBlocked(i, lx, ly)) continue;
    ++s.SearchDepth;
    int d = s.SearchDepth;
    s.SearchPath[d] = c;
    s.CumLength[d] = s.CumLength[d - 1] + DistanceTable[c][s.SearchPath[d - 1]];
    if (i == d && s.CumLength[d] >= s.BestCum[d]) {
      RefPrefixTest();
    } else {
      RefComputeRemainderBound();
    }
    // Set only after the bound is computed, which relies on c still counting as unvisited.
    s.OnPath[c] = 1;
    if (s.CumLength[d] + s.RestBound[d] < s.LengthToBeat) {
      if (d == n) {
        RefRecordImprovement();
      } else {
        RefExtendPath();
      }
    }
    s.OnPath[c] = 0;
    --s.SearchDepth;
  }
}

}  // namespace

// Bounds the legs still to come. Each unvisited address adds its two nearest distances, the path's
// end only one; the largest second distance is dropped for the final address, and halving undoes
// counting each leg from both ends. Four addresses one apart on a line, starting at an end:
// (1+2+2+3-2)/2 = 3.
void RefComputeRemainderBound() {
  RefStateData& s = RefState;
  int n = s.AddressCount;
  PointId t = s.SearchPath[s.SearchDepth];
  int32_t sum = 0, largest = 0;
  for (int i = 1; i <= n; ++i) {
    PointId a = s.StartOrder[i];
    if (s.OnPath[a] != 0) continue;
    int32_t m1 = kNoNeighbour, m2 = kNoNeighbour;
    for (int j = 1; j <= n; ++j) {
      if (j == i || s.OnPath[s.StartOrder[j]] != 0) continue;
      int32_t d = DistanceTable[a][s.StartOrder[j]];
      if (d >= m2) continue;
      if (d < m1) {
        m2 = m1;
        m1 = d;
      } else {
        m2 = d;
      }
    }
    if (a == t) {
      sum += m1;
    } else {
      sum += m1 + m2;
      if (m2 > largest) largest = m2;
    }
  }
  // Near the end the bound is 0. At full depth no neighbour is left, and 32767/2 = 16383 would
  // otherwise be added to a finished order.
  s.RestBound[s.SearchDepth] = s.SearchDepth + 2 >= n ? 0 : (sum - largest) / 2;
}

void RefPrefixTest() {
  RefStateData& s = RefState;
  int k = 1;
  while (k < s.SearchDepth && s.OnPath[s.StartOrder[k]] == 1) ++k;
  if (k == s.SearchDepth) {
    // Makes the caller's strict comparison fail, so this branch is cut.
    s.RestBound[s.SearchDepth] = s.LengthToBeat;
  } else {
    RefComputeRemainderBound();
  }
}

// Searches from the present order, whose length is the first to beat, so an equally long order
// never replaces it.
void RefOptimiseRoute(int16_t r) {
  RefStateData& s = RefState;
  const Route& route = RouteSet[r];
  int n = route.Count;
  s.NodeCount = 0;
  HostFollowSteps(&s.NodeCount);
  for (int p = 0; p <= n; ++p) s.StartOrder[p] = route.Points[p];
  for (int p = 1; p <= n; ++p) {
    s.OnPath[s.StartOrder[p]] = 0;
    s.CumLength[p] = 0;
    s.BestCum[p] = kNone;
  }
  s.SearchDepth = 0;
  s.AddressCount = static_cast<int16_t>(n);
  s.ShownCount = static_cast<int16_t>(n);
  for (int p = 0; p <= n; ++p) s.ShownPath[p] = s.StartOrder[p];
  s.LengthToBeat = RouteLengthWide(r);
  RefExtendPath();
  // Drops the waiting keys, including the one that stopped the run.
  Beep();
  while (KeyPressed()) ReadKey();
}

}  // namespace pelgo::reference

namespace pelgo::search_fixture {

// Coordinates must be in place before ComputeDistances. The order array counts from 0, route
// positions from 1.
void SetUpRun(const PlacedPoint* points, int point_count, int16_t r, const PointId* order,
              int count) {
  HeadlessReset();
  AddressMap = AddressMapData{};
  for (int k = 0; k < point_count; ++k) {
    AddressMap.X[points[k].Id] = points[k].X;
    AddressMap.Y[points[k].Id] = points[k].Y;
  }
  ComputeDistances();
  for (Route& route : RouteSet) route = Route{};
  InitColours();
  RouteSet[r].Count = static_cast<int16_t>(count);
  for (int p = 1; p <= count; ++p) RouteSet[r].Points[p] = order[p - 1];
  EditorCursor.CurrentRoute = r;
  OpenGraphics();
  DrawMap();
}

bool SetKeys(const char* script) {
  char error[128];
  return HeadlessSetKeys(script, error, sizeof error);
}

}  // namespace pelgo::search_fixture
