// The 640x480 16-colour raster: one program-wide framebuffer of palette indices and the
// drawing operations the program uses. Everything is clipped to the screen.
#pragma once
#include <cstdint>

#include "platform/host.h"

namespace pelgo {

struct GraphicsData {
  bool Open;           // between OpenGraphics and CloseGraphics
  bool Failed;         // the mode switch failed: the first drawing operation ends the program
  uint8_t Colour;      // drawing colour for lines, circles and text
  uint8_t FillColour;  // fill colour for filled rectangles
  uint32_t Changes;    // counts the drawing operations: the screen changed when this did
};

inline GraphicsData Graphics;
inline ScreenPixels Framebuffer;

void OpenGraphics();
void CloseGraphics();

void SetColour(int c);
void SetFillSolid(int c);
void FillRect(int x1, int y1, int x2, int y2);
void DrawLine(int x1, int y1, int x2, int y2);
void PutPixel(int x, int y, int c);
void DrawCircle(int x, int y, int r);
void DrawText(int x, int y, const char* s);

// The 8x8 glyph of character ch: row 0 first, bit 7 the leftmost pixel. Characters outside
// 32..126 have the blank glyph.
const uint8_t* Glyph(unsigned char ch);

// The rasterisers behind the drawing ops, on any pixel buffer and without the checks and
// bookkeeping of the ops (the progress layer is drawn with them into a copy of the framebuffer).
// Clipped to the screen; coordinates must stay within +-2^24.
void RasterLine(ScreenPixels& px, int x1, int y1, int x2, int y2, uint8_t c);
void RasterText(ScreenPixels& px, int x, int y, const char* s, uint8_t c);

}  // namespace pelgo
