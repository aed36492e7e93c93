// The whole-screen map: cleared screen, depot marker, the four routes with their numbers,
// the address dots on top, and the two totals last.
#include "screen/map_view.h"

#include "data/address_map.h"
#include "data/route_set.h"
#include "screen/graphics.h"

namespace pelgo {

namespace {

constexpr int kCountX = 560;
constexpr int kSumY = 100;
constexpr int kArrivalY = 130;
static_assert(kPanelBottom == kArrivalY + 7, "the panel ends with the total arrival's text");

inline bool ValidPoint(PointId p) {
  return p >= 0 && p < kPointCount;
}

// Calls leg(from, to) for each leg of the route from the depot on. Counts beyond the table, or
// ids outside the map, cannot come from the files or the editor; they are stepped over rather
// than read out of bounds.
template <typename Leg>
void ForEachLeg(const Route& route, Leg leg) {
  const int count = route.Count < kMaxPosition ? route.Count : kMaxPosition;
  for (int j = 1; j <= count; ++j) {
    const PointId from = route.Points[j - 1];
    const PointId to = route.Points[j];
    if (ValidPoint(from) && ValidPoint(to)) leg(from, to);
  }
}

}  // namespace

char* FormatNumber(int32_t value, int width, char* out) {
  constexpr int kMaxText = 255;
  char digits[12];
  int n = 0;
  int64_t v = value;  // widened so the most negative value has a magnitude
  const bool negative = v < 0;
  if (negative) v = -v;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  const int length = n + (negative ? 1 : 0);
  int pad = width > length ? width - length : 0;
  if (pad > kMaxText - length) pad = kMaxText - length;
  int k = 0;
  while (k < pad) out[k++] = ' ';
  if (negative) out[k++] = '-';
  while (n > 0) out[k++] = digits[--n];
  out[k] = 0;
  return out;
}

void SetRouteLengths() {
  for (int r = 1; r <= kRouteCount; ++r) {
    Route& route = RouteSet[r];
    route.Len = 0;
    ForEachLeg(route, [&route](PointId from, PointId to) {
      route.Len = static_cast<int16_t>(route.Len + DistanceTable[from][to]);
    });
  }
}

void DrawMap() {
  char text[256];

  SetFillSolid(8);
  FillRect(0, 0, kScreenWidth - 1, kScreenHeight - 1);

  const int dx = ScreenX(AddressMap.X[0]);
  const int dy = ScreenY(AddressMap.Y[0]);
  PutPixel(dx, dy, 14);
  PutPixel(dx - 1, dy, 14);
  PutPixel(dx + 1, dy, 14);
  PutPixel(dx, dy - 1, 14);
  PutPixel(dx, dy + 1, 14);

  int32_t total_arrival = 0;
  for (int r = 1; r <= kRouteCount; ++r) {
    Route& route = RouteSet[r];
    SetColour(route.Colour);
    route.Len = 0;
    ForEachLeg(route, [&route, &total_arrival](PointId from, PointId to) {
      DrawLine(ScreenX(AddressMap.X[from]), ScreenY(AddressMap.Y[from]), ScreenX(AddressMap.X[to]),
               ScreenY(AddressMap.Y[to]));
      route.Len = static_cast<int16_t>(route.Len + DistanceTable[from][to]);
      total_arrival += route.Len;
    });
    DrawText(kPanelX, 16 * r, FormatNumber(route.Len, 5, text));
    DrawText(kCountX, 16 * r, FormatNumber(route.Count, 5, text));
  }

  for (int i = 1; i <= kAddressCount; ++i) {
    PutPixel(ScreenX(AddressMap.X[i]), ScreenY(AddressMap.Y[i]), 15);
  }

  SetColour(14);
  int16_t sum = 0;
  for (int r = 1; r <= kRouteCount; ++r) sum = static_cast<int16_t>(sum + RouteSet[r].Len);
  DrawText(kPanelX, kSumY, FormatNumber(sum, 5, text));
  DrawText(kPanelX, kArrivalY, FormatNumber(total_arrival, 6, text));
}

}  // namespace pelgo
