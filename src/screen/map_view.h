// The whole-screen map: depot, routes, addresses and the panel of numbers.
#pragma once
#include <cstdint>

namespace pelgo {

// Map-to-screen transform: x stays, y is flipped. Screen coordinates are 16-bit like map
// coordinates, so the flip wraps around.
inline int ScreenX(int16_t map_x) {
  return map_x;
}
inline int ScreenY(int16_t map_y) {
  return static_cast<int16_t>(500 - map_y);
}

// Redraws everything and recomputes every route's Len.
void DrawMap();
// Sets every route's Len as DrawMap does, without drawing.
void SetRouteLengths();

// Right-aligned decimal text of value padded with blanks to width; never cut.
// out must hold at least 256 bytes. Returns out.
char* FormatNumber(int32_t value, int width, char* out);

}  // namespace pelgo
