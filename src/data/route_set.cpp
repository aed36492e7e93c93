// Route colours, the route-length rule and the route files.
#include "data/route_set.h"

#include "data/number_text.h"
#include "failure/failure.h"

namespace pelgo {

namespace {

// The number that opens each line of a route file; a value outside 0..120 fits no table.
int16_t ReadLineValue(NumberReader& in, const char* what) {
  int16_t value = ReadNumber(in);
  SkipLine(in);
  // SkipLine leaves in.Token alone, so it still holds this number. A failed read gives 0 and
  // passes this test, so callers must look at IoResult before using the value.
  if (value < 0 || value > kMaxPosition) SetRangeFailure(in, in.Token, what, value, kMaxPosition);
  return value;
}

}  // namespace

void InitColours() {
  static constexpr int16_t kColours[kRouteCount + 1] = {0, 12, 6, 9, 0};
  for (int r = 1; r <= kRouteCount; ++r) RouteSet[r].Colour = kColours[r];
}

int32_t RouteLengthWide(int r) {
  const Route& route = RouteSet[r];
  int32_t len = 0;
  // The first leg starts at Points[0]: addresses 5 and 9 give DistanceTable[0][5] +
  // DistanceTable[5][9]. An empty route gives 0.
  for (int j = 1; j <= route.Count; ++j) len += DistanceTable[route.Points[j - 1]][route.Points[j]];
  return len;
}

int16_t RouteLength(int r) {
  return static_cast<int16_t>(RouteLengthWide(r));
}

void LoadRoutes() {
  TextFile file;
  NumberReader routes = OpenNumberText(file, "pelgo.in");
  CheckFileResult();
  for (int r = 1; r <= kRouteCount; ++r) {
    Route& route = RouteSet[r];
    int16_t count = ReadLineValue(routes, "route count");
    // Count bounds the loop below and indexes Points, so only a value that was read and found in
    // range is stored.
    if (IoResult == 0) route.Count = count;
    CheckFileResult();
    route.Len = 0;
    for (int j = 1; j <= route.Count; ++j) {
      int16_t p = ReadLineValue(routes, "address");
      if (IoResult == 0) route.Points[j] = p;
      CheckFileResult();
      // Needs ComputeDistances to have run. Wrapping at each leg gives the same low 16 bits as
      // RouteLength.
      route.Len =
          static_cast<int16_t>(route.Len + DistanceTable[route.Points[j - 1]][route.Points[j]]);
    }
  }
  CloseNumberText(routes);
  CheckFileResult();
}

void SaveRoutes() {
  TextFile file;
  NumberWriter out = CreateNumberText(file, "pelgo.out");
  CheckFileResult();
  for (int r = 1; r <= kRouteCount; ++r) {
    const Route& route = RouteSet[r];
    // The count goes first, then one address per line, the order LoadRoutes reads.
    WriteNumberLine(out, route.Count);
    CheckFileResult();
    for (int j = 1; j <= route.Count; ++j) {
      WriteNumberLine(out, route.Points[j]);
      CheckFileResult();
    }
  }
  CloseNumberText(out);
  // The close still writes out buffered bytes, so a save can fail as late as this.
  CheckFileResult();
}

}  // namespace pelgo
