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
  std::memcpy(out, Framebuffer, sizeof(ScreenPixels));
  DrawOverlay(out);
}

void FlattenOverlay() {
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

}  // namespace pelgo
