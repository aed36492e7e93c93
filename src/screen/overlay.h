// The optimiser's progress layer: drawn on top of the framebuffer whenever the screen is shown,
// so a fast search can replace its progress path thousands of times a second without
// rasterising it each time. The framebuffer plus this layer is exactly what the user sees.
#pragma once
#include <cstdint>

#include "data/address_map.h"
#include "screen/graphics.h"

namespace pelgo {

constexpr int kDeferredColour = 8;
constexpr int kMaxDeferredLines = 2048;

struct OverlayData {
  bool PathShown;  // Path[0..PathCount] is drawn as connected lines
  int16_t PathCount;
  PointId Path[kPointCount];
  uint8_t PathColour;
  bool DotsShown;  // a white pixel on each of Dots[0..DotCount-1], over the path
  int16_t DotCount;
  PointId Dots[kPointCount];
  bool TextShown;  // Number right-aligned in TextWidth characters at (TextX, TextY)
  int32_t Number;
  int16_t TextWidth;
  int16_t TextX, TextY;
  uint8_t TextColour;

  // Work owed to the framebuffer, done before anything else draws on it or shows it: first a
  // full redraw of the map, then a filled rectangle and lines that are all in the one
  // colour kDeferredColour, so their order among themselves does not matter.
  bool Deferred;  // any of the below
  bool MapPending;
  bool FillPending;
  int32_t Fill[4];
  int16_t LineCount;
  int32_t Lines[kMaxDeferredLines][4];
};

inline OverlayData Overlay;

// The screen as the user sees it: the framebuffer with the overlay drawn on top.
void ComposeScreen(ScreenPixels& out);
// Draw the overlay into the framebuffer and clear it.
void FlattenOverlay();
// Drop the overlay without drawing it.
void ClearOverlay();

// A line in kDeferredColour, drawn into the framebuffer when it is next needed.
void DeferLine(int x1, int y1, int x2, int y2);
// A filled rectangle in the fill colour, deferred the same way when that is kDeferredColour
// (drawn at once otherwise).
void DeferFill(int x1, int y1, int x2, int y2);
// Do the deferred work now; forget it.
void FlushDeferred();
void DiscardDeferred();

}  // namespace pelgo
