// The raster layer: the framebuffer and its drawing operations, all clipped to the screen.
#include "screen/graphics.h"

#include <cstdio>
#include <cstring>

#include "platform/host.h"

namespace pelgo {

namespace {

// Before every drawing operation: after a failed mode switch the first pixel drawn ends the
// program instead.
void CheckScreen() {
  ++Graphics.Changes;
  if (!Graphics.Failed) return;
  const char* why = HostScreenError();
  std::fprintf(stderr,
               "pelgo: cannot open the graphics window: %s; a graphical display is needed\n",
               why != nullptr && why[0] != 0 ? why : "no display");
  HostExit(1);
}

inline bool OnScreen(int64_t x, int64_t y) {
  return x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight;
}

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  return a / b - (a % b != 0 && a < 0 ? 1 : 0);
}
inline int64_t CeilDiv(int64_t a, int64_t b) {
  return -FloorDiv(-a, b);
}

}  // namespace

void RasterLine(ScreenPixels& px, int x1, int y1, int x2, int y2, uint8_t c) {
  // Always step from the lexicographically smaller end, so a->b and b->a give the same pixels.
  if (x2 < x1 || (x2 == x1 && y2 < y1)) {
    int t = x1;
    x1 = x2;
    x2 = t;
    t = y1;
    y1 = y2;
    y2 = t;
  }
  const int64_t dx = int64_t{x2} - x1;
  const int64_t dy = y2 >= y1 ? int64_t{y2} - y1 : int64_t{y1} - y2;
  if (dx == 0 && dy == 0) {
    if (OnScreen(x1, y1)) px[y1][x1] = c;
    return;
  }
  // Along the major axis m the line takes one pixel per step i = 0..dm; the minor axis n moves
  // by off(i) = floor((2*i*dn + dm) / (2*dm)), the nearest pixel to the true line, halves up.
  const bool x_major = dx >= dy;
  const int64_t m1 = x_major ? x1 : y1, n1 = x_major ? y1 : x1;
  const int64_t dm = x_major ? dx : dy, dn = x_major ? dy : dx;
  const int sm = x_major ? 1 : (y2 >= y1 ? 1 : -1);
  const int sn = x_major ? (y2 >= y1 ? 1 : -1) : 1;
  const int64_t m_max = (x_major ? kScreenWidth : kScreenHeight) - 1;
  const int64_t n_max = (x_major ? kScreenHeight : kScreenWidth) - 1;

  // The steps whose major coordinate is on the screen...
  int64_t lo = 0, hi = dm;
  if (sm > 0) {
    if (-m1 > lo) lo = -m1;
    if (m_max - m1 < hi) hi = m_max - m1;
  } else {
    if (m1 - m_max > lo) lo = m1 - m_max;
    if (m1 < hi) hi = m1;
  }
  // ...narrowed to those whose minor offset is on the screen.
  const int64_t off_lo = sn > 0 ? -n1 : n1 - n_max;
  const int64_t off_hi = sn > 0 ? n_max - n1 : n1;
  if (dn == 0) {
    if (off_lo > 0 || off_hi < 0) return;
  } else {
    // off(i) >= k  <=>  i >= ceil((2k - 1) * dm / (2 * dn))
    // off(i) <= k  <=>  i <= ceil((2k + 1) * dm / (2 * dn)) - 1
    const int64_t first = CeilDiv((2 * off_lo - 1) * dm, 2 * dn);
    const int64_t last = CeilDiv((2 * off_hi + 1) * dm, 2 * dn) - 1;
    if (first > lo) lo = first;
    if (last < hi) hi = last;
  }
  if (lo > hi) return;

  const int64_t den = 2 * dm;
  const int64_t num = 2 * lo * dn + dm;
  int64_t rem = num % den;
  int m = static_cast<int>(m1 + sm * lo);
  int n = static_cast<int>(n1 + sn * (num / den));
  for (int64_t i = lo; i <= hi; ++i) {
    if (x_major) {
      px[n][m] = c;
    } else {
      px[m][n] = c;
    }
    m += sm;
    rem += 2 * dn;
    if (rem >= den) {
      rem -= den;
      n += sn;
    }
  }
}

void RasterText(ScreenPixels& px, int x, int y, const char* s, uint8_t c) {
  if (y <= -8 || y >= kScreenHeight) return;
  for (; *s != 0; ++s, x += 8) {
    if (x >= kScreenWidth) return;
    if (x <= -8) continue;
    const uint8_t* g = Glyph(static_cast<unsigned char>(*s));
    for (int row = 0; row < 8; ++row) {
      const int py = y + row;
      if (g[row] == 0 || py < 0 || py >= kScreenHeight) continue;
      for (int col = 0; col < 8; ++col) {
        const int pxl = x + col;
        if ((g[row] & (0x80 >> col)) != 0 && pxl >= 0 && pxl < kScreenWidth) px[py][pxl] = c;
      }
    }
  }
}

void OpenGraphics() {
  Graphics.Failed = !HostOpenScreen();
  Graphics.Open = !Graphics.Failed;
  std::memset(Framebuffer, 0, sizeof Framebuffer);
  Graphics.Colour = 15;
  Graphics.FillColour = 15;
  ++Graphics.Changes;
}

void CloseGraphics() {
  HostCloseScreen();
  Graphics.Open = false;
}

void SetColour(int c) {
  Graphics.Colour = static_cast<uint8_t>(c & 15);
}

void SetFillSolid(int c) {
  Graphics.FillColour = static_cast<uint8_t>(c & 15);
}

void FillRect(int x1, int y1, int x2, int y2) {
  CheckScreen();
  if (x2 < x1) {
    int t = x1;
    x1 = x2;
    x2 = t;
  }
  if (y2 < y1) {
    int t = y1;
    y1 = y2;
    y2 = t;
  }
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 > kScreenWidth - 1) x2 = kScreenWidth - 1;
  if (y2 > kScreenHeight - 1) y2 = kScreenHeight - 1;
  if (x1 > x2 || y1 > y2) return;
  if (x1 == 0 && x2 == kScreenWidth - 1) {  // whole rows: one contiguous block
    std::memset(&Framebuffer[y1][0], Graphics.FillColour, size_t(y2 - y1 + 1) * kScreenWidth);
    return;
  }
  for (int y = y1; y <= y2; ++y) {
    std::memset(&Framebuffer[y][x1], Graphics.FillColour, size_t(x2 - x1 + 1));
  }
}

void DrawLine(int x1, int y1, int x2, int y2) {
  CheckScreen();
  RasterLine(Framebuffer, x1, y1, x2, y2, Graphics.Colour);
}

void PutPixel(int x, int y, int c) {
  CheckScreen();
  if (OnScreen(x, y)) Framebuffer[y][x] = static_cast<uint8_t>(c & 15);
}

void DrawCircle(int x, int y, int r) {
  CheckScreen();
  if (r < 0) return;
  // Midpoint circle: one octant stepped, mirrored eight ways.
  int dx = r, dy = 0, err = 1 - r;
  while (dx >= dy) {
    const int pts[8][2] = {{dx, dy},   {dy, dx},   {-dy, dx}, {-dx, dy},
                           {-dx, -dy}, {-dy, -dx}, {dy, -dx}, {dx, -dy}};
    for (const auto& p : pts) {
      if (OnScreen(int64_t{x} + p[0], int64_t{y} + p[1])) {
        Framebuffer[y + p[1]][x + p[0]] = Graphics.Colour;
      }
    }
    ++dy;
    if (err < 0) {
      err += 2 * dy + 1;
    } else {
      --dx;
      err += 2 * (dy - dx) + 1;
    }
  }
}

void DrawText(int x, int y, const char* s) {
  CheckScreen();
  RasterText(Framebuffer, x, y, s, Graphics.Colour);
}

}  // namespace pelgo
