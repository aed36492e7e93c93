// Placeholder until the raster layer lands.
#include "screen/graphics.h"
#include "screen/map_view.h"
#include "screen/overlay.h"
namespace pelgo {
// Gives the screen functions bodies that draw nothing, so callers link and run without a picture.
// ComposeScreen leaves its buffer as it was, and FormatNumber ignores the value and returns an
// empty string.
const uint32_t kPalette[16] = {};
void OpenGraphics() {}
void CloseGraphics() {}
void SetColour(int) {}
void SetFillSolid(int) {}
void FillRect(int, int, int, int) {}
void DrawLine(int, int, int, int) {}
void PutPixel(int, int, int) {}
void DrawCircle(int, int, int) {}
void DrawText(int, int, const char*) {}
void DrawMap() {}
char* FormatNumber(int32_t, int, char* out) { out[0] = 0; return out; }
void ComposeScreen(ScreenPixels&) {}
void FlattenOverlay() {}
void ClearOverlay() {}
}  // namespace pelgo
