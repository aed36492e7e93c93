// The progress path lives in the display's progress layer and is rasterised only when the screen
// is shown; each old segment is greyed once per full redraw, and greys and full redraws wait
// until the screen is shown.
#include "optimiser/search_progress.h"

#include <cstring>

#include "data/route_set.h"
#include "optimiser/search.h"
#include "optimiser/search_walk.h"
#include "platform/host.h"
#include "screen/display.h"
#include "screen/graphics.h"
#include "screen/keyboard.h"

namespace pelgo {

namespace {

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

}  // namespace

void ShowSearchPath() {
  ShowPath(SearchState.SearchPath, SearchState.SearchDepth, Shown.PathChanged - 1);
  Shown.PathChanged = kMaxPosition + 1;
}

void ShowProgress() {
  ShowSearchPath();
  ShowProgressMarks(SearchState.NodeCount);
  if (HostWantsScreen()) ShowScreen();
}

void WriteRecord(const PointId* path, const int32_t* cum) {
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
  if (RecordObserver != nullptr) RecordObserver();
}

void ApplySpan(InOrderWalker& t, const SpanView& v) {
  SearchStateData& s = SearchState;
  const SubtreeTrace& trace = *v.Trace;
  const int32_t o = s.NodeCount;
  const int64_t base = t.Steps;
  int64_t from = 0;  // the span's steps up to here are applied
  for (int i = 0; i < trace.RecordCount; ++i) {
    const CarriedRecord& rec = trace.Records[i];
    from = rec.Step;
    s.NodeCount = static_cast<int32_t>(o + from);
    t.Steps = base + from;
    WriteRecord(rec.Path, rec.Cum);
    NoteRecordInOrder(t, rec.Path);
    ++SearchStats.Carried;
  }
  if (trace.RecordCount > SearchStats.MostCarried) SearchStats.MostCarried = trace.RecordCount;
  // Local step k is shown when o + k is a multiple of 20.
  const int r = static_cast<int>(((-static_cast<int64_t>(o)) % kProgressEvery + kProgressEvery) %
                                 kProgressEvery);
  int64_t first = r == 0 ? kProgressEvery : r;
  if (first <= from) first += ((from - first) / kProgressEvery + 1) * kProgressEvery;
  if (first <= v.Steps) {
    const int64_t last = first + (v.Steps - first) / kProgressEvery * kProgressEvery;
    // Every display greys the path shown before it, so every segment that a display in the span
    // showed ends up grey, the last path's too (it is drawn over them until the next one).
    for (int i = 0; i < trace.TouchedCount; ++i) {
      const uint16_t key = trace.Touched[i];
      if ((trace.TouchedMask[i] >> r) & 1) {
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

}  // namespace pelgo
