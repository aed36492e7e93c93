// The optimiser's progress layer: drawn on top of the framebuffer whenever the screen is shown,
// so a fast search can replace its progress path thousands of times a second without
// rasterising it each time. The framebuffer plus this layer is exactly what the user sees.
#pragma once
#include <cstdint>

#include "data/address_map.h"
#include "screen/graphics.h"

namespace pelgo {

struct OverlayData {
  bool PathShown;               // Path[0..PathCount] is drawn as connected lines
  int16_t PathCount;
  PointId Path[kPointCount];
  uint8_t PathColour;
  bool DotsShown;               // a white pixel on each of Dots[0..DotCount-1], over the path
  int16_t DotCount;
  PointId Dots[kPointCount];
  bool TextShown;               // Number right-aligned in TextWidth characters at (TextX, TextY)
  int32_t Number;
  int16_t TextWidth;
  int16_t TextX, TextY;
  uint8_t TextColour;
};

inline OverlayData Overlay;

// The screen as the user sees it: the framebuffer with the overlay drawn on top.
void ComposeScreen(ScreenPixels& out);
// Draw the overlay into the framebuffer and clear it.
void FlattenOverlay();
// Drop the overlay without drawing it.
void ClearOverlay();

}  // namespace pelgo
