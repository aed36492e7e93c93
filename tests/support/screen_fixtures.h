// Helpers for tests that draw: a clean map and routes, reading text back off the screen, and a
// readable difference between two screens.
#pragma once
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>

#include "data/address_map.h"
#include "data/route_set.h"
#include "screen/display.h"
#include "screen/graphics.h"

namespace pelgo::fixture {

// Every point at the map origin, zero distances, empty routes in their usual colours, no
// progress layer, and a freshly opened screen.
inline void ResetMapState() {
  std::memset(&AddressMap, 0, sizeof AddressMap);
  std::memset(DistanceTable, 0, sizeof DistanceTable);
  std::memset(RouteSet, 0, sizeof RouteSet);
  const int16_t colours[kRouteCount + 1] = {0, 12, 6, 9, 0};
  for (int r = 1; r <= kRouteCount; ++r) RouteSet[r].Colour = colours[r];
  EndProgress();
  OpenGraphics();
}

inline void PlacePoint(PointId p, int16_t x, int16_t y) {
  AddressMap.X[p] = x;
  AddressMap.Y[p] = y;
}

// Route r visits the given addresses in order after the depot.
inline void SetRoute(int r, std::initializer_list<PointId> points) {
  Route& route = RouteSet[r];
  route.Points[0] = 0;
  route.Count = 0;
  for (PointId p : points) route.Points[++route.Count] = p;
}

// The characters of a text of n cells at (x, y) whose set pixels are exactly the pixels of
// colour c in each cell; '?' for a cell that matches no glyph.
inline std::string ReadText(const ScreenPixels& px, int x, int y, int n, uint8_t c) {
  std::string s;
  for (int k = 0; k < n; ++k) {
    char found = '?';
    for (int ch = 32; ch <= 126 && found == '?'; ++ch) {
      const uint8_t* g = Glyph(static_cast<unsigned char>(ch));
      bool same = true;
      for (int row = 0; row < 8 && same; ++row) {
        for (int col = 0; col < 8 && same; ++col) {
          const bool set = (g[row] & (0x80 >> col)) != 0;
          same = set == (px[y + row][x + 8 * k + col] == c);
        }
      }
      if (same) found = static_cast<char>(ch);
    }
    s += found;
  }
  return s;
}

// Empty when the screens are equal; otherwise the count and the first few differing pixels.
inline std::string DiffScreens(const ScreenPixels& want, const ScreenPixels& got) {
  std::ostringstream out;
  int count = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      if (want[y][x] == got[y][x]) continue;
      if (++count <= 10) {
        out << " (" << x << "," << y << ") want " << int{want[y][x]} << " got " << int{got[y][x]};
      }
    }
  }
  if (count == 0) return "";
  return std::to_string(count) + " pixels differ:" + out.str();
}

// A picture of the w x h pixels at (x, y): '#' for colour c, '.' for anything else.
inline std::string Picture(const ScreenPixels& px, int x, int y, int w, int h, uint8_t c) {
  std::string s;
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) s += px[row][col] == c ? '#' : '.';
    s += '\n';
  }
  return s;
}

}  // namespace pelgo::fixture
