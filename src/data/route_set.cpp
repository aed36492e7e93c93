// Route colours, the route-length rule and the route files.
#include "data/route_set.h"

#include "data/load_observer.h"
#include "data/number_text.h"
#include "failure/failure.h"

namespace pelgo {

namespace {

// The number that opens each line of a route file; a value outside 0..120 fits no table.
int16_t ReadLineValue(NumberReader& in, const char* what, NumberRole role,
                      const LoadObserver* observer) {
  // The number is read before the rest of its line is skipped, so text after it on the same line
  // is ignored.
  int16_t value = ReadNumber(in);
  NoteNumber(observer, role, in, value);
  size_t line_start = in.Offset;
  SkipLine(in);
  NoteSkippedLine(observer, in, line_start);
  // One limit serves both uses: a count of 120 fills Points up to its last element, and 120 is
  // also the last address. The value is returned even when refused, so callers test IoResult
  // before they store it.
  if (value < 0 || value > kMaxPosition) SetRangeFailure(in, in.Token, what, value, kMaxPosition);
  return value;
}

// The file holds, for each route in turn, a count line and then that many address lines. The first
// failed check ends the load; routes read before it keep their new values.
void LoadRouteFile(const char* name, const LoadObserver* observer) {
  TextFile file;
  NumberReader routes = OpenNumberText(file, name);
  if (!CheckLoad(observer, LoadCheck::Open)) return;
  for (int r = 1; r <= kRouteCount; ++r) {
    Route& route = RouteSet[r];
    int16_t count = ReadLineValue(routes, "route count", NumberRole::RouteCount, observer);
    if (IoResult == 0) route.Count = count;
    if (!CheckLoad(observer, LoadCheck::Line)) {
      CloseNumberText(routes);
      return;
    }
    route.Len = 0;
    for (int j = 1; j <= route.Count; ++j) {
      int16_t p = ReadLineValue(routes, "address", NumberRole::RouteAddress, observer);
      if (IoResult == 0) route.Points[j] = p;
      if (!CheckLoad(observer, LoadCheck::Line)) {
        CloseNumberText(routes);
        return;
      }
      // Position 1 adds the leg from Points[0], which is never read from the file. The cast wraps
      // at every step: 32767 plus a leg of 1 gives -32768.
      route.Len =
          static_cast<int16_t>(route.Len + DistanceTable[route.Points[j - 1]][route.Points[j]]);
    }
  }
  CloseNumberText(routes);
  CheckLoad(observer, LoadCheck::Close);
}

}  // namespace

void InitColours() {
  static constexpr int16_t kColours[kRouteCount + 1] = {0, 12, 6, 9, 0};
  for (int r = 1; r <= kRouteCount; ++r) RouteSet[r].Colour = kColours[r];
}

// Sums afresh from Points and Count; the stored Len is neither read nor updated, and an empty
// route gives 0.
int32_t RouteLengthWide(int r) {
  const Route& route = RouteSet[r];
  int32_t len = 0;
  for (int j = 1; j <= route.Count; ++j) len += DistanceTable[route.Points[j - 1]][route.Points[j]];
  return len;
}

// A sum of 40000 comes back as -25536.
int16_t RouteLength(int r) {
  return static_cast<int16_t>(RouteLengthWide(r));
}

void LoadRoutes() {
  LoadRouteFile("pelgo.in", nullptr);
}

void LoadRoutesFrom(const char* name, const LoadObserver& observer) {
  LoadRouteFile(name, &observer);
}

void SaveRoutes() {
  TextFile file;
  NumberWriter out = CreateNumberText(file, "pelgo.out");
  CheckFileResult();
  for (int r = 1; r <= kRouteCount; ++r) {
    const Route& route = RouteSet[r];
    WriteNumberLine(out, route.Count);
    CheckFileResult();
    for (int j = 1; j <= route.Count; ++j) {
      WriteNumberLine(out, route.Points[j]);
      CheckFileResult();
    }
  }
  CloseNumberText(out);
  // Bytes can wait in the buffer until the close, so a failed write may first show here.
  CheckFileResult();
}

}  // namespace pelgo
