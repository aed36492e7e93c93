// The whole-screen map: depot, routes, addresses and the panel of numbers.
#pragma once
#include <cstdint>

namespace pelgo {

// Map-to-screen transform: x stays, y is flipped. Screen coordinates are 16-bit like map
// coordinates, so the flip wraps around.
constexpr int ScreenX(int16_t map_x) {
  return map_x;
}
constexpr int ScreenY(int16_t map_y) {
  return static_cast<int16_t>(500 - map_y);
}

// The panel of numbers on the right: its text starts at column 520, its last row of text (the
// total arrival) ends at row 137.
constexpr int kPanelX = 520;
constexpr int kPanelBottom = 137;
// The status field at the bottom right, and the part of it the step count's ten 8-pixel
// characters cover.
constexpr int kStatusX1 = 520, kStatusY1 = 470, kStatusX2 = 639, kStatusY2 = 479;
constexpr int kStepTextX2 = kStatusX1 + 10 * 8 - 1;

// Redraws everything and recomputes every route's Len.
void DrawMap();
// Sets every route's Len as DrawMap does, without drawing.
void SetRouteLengths();

// Right-aligned decimal text of value padded with blanks to width; never cut.
// out must hold at least 256 bytes. Returns out.
char* FormatNumber(int32_t value, int width, char* out);

}  // namespace pelgo
