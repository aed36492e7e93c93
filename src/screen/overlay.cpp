// The optimiser's progress layer, drawn over a copy of the framebuffer when the screen is shown.
#include "screen/overlay.h"

#include <cstring>

#include "screen/map_view.h"

namespace pelgo {

namespace {

inline bool ValidPoint(PointId p) {
  return p >= 0 && p < kPointCount;
}

// Path, then dots, then text: the order the optimiser itself would draw them in.
void DrawOverlay(ScreenPixels& px) {
  if (Overlay.PathShown) {
    const int count = Overlay.PathCount < kPointCount - 1 ? Overlay.PathCount : kPointCount - 1;
    for (int k = 1; k <= count; ++k) {
      const PointId a = Overlay.Path[k - 1];
      const PointId b = Overlay.Path[k];
      if (!ValidPoint(a) || !ValidPoint(b)) continue;
      RasterLine(px, ScreenX(AddressMap.X[a]), ScreenY(AddressMap.Y[a]), ScreenX(AddressMap.X[b]),
                 ScreenY(AddressMap.Y[b]), Overlay.PathColour);
    }
  }
  if (Overlay.DotsShown) {
    const int count = Overlay.DotCount < kPointCount ? Overlay.DotCount : kPointCount;
    for (int k = 0; k < count; ++k) {
      const PointId p = Overlay.Dots[k];
      if (!ValidPoint(p)) continue;
      const int x = ScreenX(AddressMap.X[p]);
      const int y = ScreenY(AddressMap.Y[p]);
      if (x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight) px[y][x] = 15;
    }
  }
  if (Overlay.TextShown) {
    char text[256];
    RasterText(px, Overlay.TextX, Overlay.TextY,
               FormatNumber(Overlay.Number, Overlay.TextWidth, text), Overlay.TextColour);
  }
}

}  // namespace

void ComposeScreen(ScreenPixels& out) {
  FlushDeferred();
  std::memcpy(out, Framebuffer, sizeof(ScreenPixels));
  DrawOverlay(out);
}

void FlattenOverlay() {
  FlushDeferred();
  if (Overlay.PathShown || Overlay.DotsShown || Overlay.TextShown) {
    DrawOverlay(Framebuffer);
    Graphics.Dirty = true;
  }
  ClearOverlay();
}

void ClearOverlay() {
  if (Overlay.PathShown || Overlay.DotsShown || Overlay.TextShown) Graphics.Dirty = true;
  Overlay.PathShown = false;
  Overlay.PathCount = 0;
  Overlay.DotsShown = false;
  Overlay.DotCount = 0;
  Overlay.TextShown = false;
}

void DeferLine(int x1, int y1, int x2, int y2) {
  if (Overlay.LineCount == kMaxDeferredLines) FlushDeferred();
  int32_t* line = Overlay.Lines[Overlay.LineCount++];
  line[0] = x1;
  line[1] = y1;
  line[2] = x2;
  line[3] = y2;
  Overlay.Deferred = true;
  Graphics.Dirty = true;
}

void DeferFill(int x1, int y1, int x2, int y2) {
  if (Graphics.FillColour != kDeferredColour) {
    FillRect(x1, y1, x2, y2);
    return;
  }
  if (Overlay.FillPending) {
    const int32_t* owed = Overlay.Fill;
    if (owed[0] == x1 && owed[1] == y1 && owed[2] == x2 && owed[3] == y2) return;  // owed already
    FlushDeferred();  // keep one rectangle; the program only ever fills one, the status field
  }
  Overlay.FillPending = true;
  Overlay.Fill[0] = x1;
  Overlay.Fill[1] = y1;
  Overlay.Fill[2] = x2;
  Overlay.Fill[3] = y2;
  Overlay.Deferred = true;
  Graphics.Dirty = true;
}

void FlushDeferred() {
  if (!Overlay.Deferred) return;
  Overlay.Deferred = false;  // the drawing below must not come back here
  const uint8_t colour = Graphics.Colour;
  const uint8_t fill = Graphics.FillColour;
  if (Overlay.MapPending) {
    // The redraw was counted in Epoch when it was asked for; painting it is not another one.
    const uint32_t epoch = Graphics.Epoch;
    Overlay.MapPending = false;
    PaintMap();
    Graphics.Epoch = epoch;
  }
  if (Overlay.FillPending) {
    Overlay.FillPending = false;
    SetFillSolid(kDeferredColour);
    FillRect(Overlay.Fill[0], Overlay.Fill[1], Overlay.Fill[2], Overlay.Fill[3]);
  }
  SetColour(kDeferredColour);
  for (int k = 0; k < Overlay.LineCount; ++k) {
    const int32_t* line = Overlay.Lines[k];
    DrawLine(line[0], line[1], line[2], line[3]);
  }
  Overlay.LineCount = 0;
  Graphics.Colour = colour;
  Graphics.FillColour = fill;
}

void DiscardDeferred() {
  Overlay.Deferred = false;
  Overlay.MapPending = false;
  Overlay.FillPending = false;
  Overlay.LineCount = 0;
}

}  // namespace pelgo
