// The raster layer: lines, rectangles, circles, pixels and text against slow references, clipping
// at every edge, and the end of the program when the screen could not be opened.
#include "screen/graphics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <utility>

#include "platform/headless.h"
#include "screen_fixtures.h"

namespace pelgo {
namespace {

using fixture::DiffScreens;
using fixture::Picture;

using PixelSet = std::set<std::pair<int, int>>;

// Gathers the (x, y) of the pixels that hold exactly colour c. Tests draw in a colour that differs
// from the background, so the set is the shape that was drawn.
PixelSet PixelsOf(const ScreenPixels& px, uint8_t c) {
  PixelSet s;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      if (px[y][x] == c) s.insert({x, y});
    }
  }
  return s;
}

// The line drawn into a screen with guard rows above and below, so that a write past the
// screen shows up as a pixel out of range.
PixelSet LinePixels(int x1, int y1, int x2, int y2) {
  constexpr int kGuard = 256;
  // Static, so it starts out all zero, and each call has to hand it back that way for the next
  // one.
  static uint8_t canvas[kGuard + kScreenHeight + kGuard][kScreenWidth];
  // Row 0 of the screen is canvas row 256. A write one pixel left of a row lands at x 639 of the
  // row above, so sideways overruns are seen as well.
  RasterLine(*reinterpret_cast<ScreenPixels*>(&canvas[kGuard]), x1, y1, x2, y2, 1);
  PixelSet s;
  for (int y = 0; y < kGuard + kScreenHeight + kGuard; ++y) {
    // Looks at eight pixels at a time and skips the empty ones, which keeps thousands of calls
    // quick. The screen width must stay a multiple of 8 for this.
    for (int x = 0; x < kScreenWidth; x += 8) {
      uint64_t word;
      std::memcpy(&word, &canvas[y][x], 8);
      if (word == 0) continue;
      for (int k = x; k < x + 8; ++k) {
        // Guard rows come out as y below 0 or from 480 up. The expected sets hold no such pixels,
        // so a stray write makes the comparison fail.
        if (canvas[y][k] != 0) s.insert({k, y - kGuard});
        canvas[y][k] = 0;
      }
    }
  }
  return s;
}

// The whole line, unclipped, by the classic error-stepping loop from the lexicographically
// smaller end (nearest pixel, halves away from that end); only its on-screen pixels are kept.
PixelSet ReferenceLine(int x1, int y1, int x2, int y2) {
  // Ordering the ends first makes the result the same from either direction. After it x never
  // decreases along the line, and only y may run backwards.
  if (x2 < x1 || (x2 == x1 && y2 < y1)) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const long dx = std::abs(long{x2} - x1), dy = std::abs(long{y2} - y1);
  const int sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
  const bool x_major = dx >= dy;
  const long dm = x_major ? dx : dy, dn = x_major ? dy : dx;
  // For (0,0) to (4,2), dm is 4, dn is 2 and d starts at 0. Because d >= 0 steps at once, the
  // halfway case at x = 1 goes to y = 1; d then runs -4, 0, -4, 0 and the pixels are (0,0), (1,1),
  // (2,1), (3,2), (4,2).
  long x = x1, y = y1, d = 2 * dn - dm;
  PixelSet s;
  for (long i = 0; i <= dm; ++i) {
    // Off-screen steps are walked but not kept, so the error term at the screen edge is that of
    // the whole line.
    if (x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight) s.insert({int(x), int(y)});
    if (d >= 0) {
      if (x_major)
        y += sy;
      else
        x += sx;
      d -= 2 * dm;
    }
    d += 2 * dn;
    if (x_major)
      x += sx;
    else
      y += sy;
  }
  return s;
}

TEST(Graphics, OpenGraphicsClearsTheScreenAndDrawsInWhite) {
  // Screen and colours are first set to values that OpenGraphics must replace, so the checks
  // cannot pass on what was there before.
  std::memset(Framebuffer, 9, sizeof Framebuffer);
  SetColour(3);
  SetFillSolid(4);
  OpenGraphics();
  EXPECT_TRUE(Graphics.Open);
  EXPECT_FALSE(Graphics.Failed);
  EXPECT_EQ(Graphics.Colour, 15);
  EXPECT_EQ(Graphics.FillColour, 15);
  EXPECT_EQ(PixelsOf(Framebuffer, 0).size(), size_t{kScreenWidth * kScreenHeight});
  CloseGraphics();
  EXPECT_FALSE(Graphics.Open);
}

TEST(Graphics, PaletteIsTheStandardSixteenColours) {
  // Each entry is red, green and blue from the high byte down. Colour 6 breaks the pattern of the
  // others: it is 0xAA5500, not 0xAAAA00.
  const uint32_t want[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                             0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                             0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(kPalette[c], want[c]) << "colour " << c;
}

TEST(Graphics, EveryDrawingOpCountsAsAChange) {
  // The last operation lies wholly off the screen and must still count as a change.
  void (*ops[])() = {[] { FillRect(1, 1, 2, 2); }, [] { DrawLine(1, 1, 5, 3); },
                     [] { PutPixel(3, 3, 2); },    [] { DrawCircle(10, 10, 3); },
                     [] { DrawText(0, 0, "x"); },  [] { FillRect(-9, -9, -5, -5); }};
  OpenGraphics();
  for (auto op : ops) {
    const uint32_t before = Graphics.Changes;
    op();
    // Checks only that the counter moved, so an operation may raise it by more than one.
    EXPECT_NE(Graphics.Changes, before);
  }
}

TEST(Graphics, FilledRectangleIncludesItsCornersAndIsClipped) {
  struct Case {
    int x1, y1, x2, y2;            // as passed
    int left, top, right, bottom;  // expected on-screen extent; right < left for none
  } cases[] = {
      {10, 20, 12, 23, 10, 20, 12, 23},
      {12, 23, 10, 20, 10, 20, 12, 23},
      {5, 5, 5, 5, 5, 5, 5, 5},
      {-30, -40, 2, 3, 0, 0, 2, 3},
      {630, 470, 9000, 9000, 630, 470, 639, 479},
      {-9, 100, -1, 200, 0, 0, -1, -1},
      {640, 0, 700, 479, 0, 0, -1, -1},
      {0, 479, 639, 479, 0, 479, 639, 479},
  };
  for (const Case& c : cases) {
    OpenGraphics();
    SetFillSolid(7);
    FillRect(c.x1, c.y1, c.x2, c.y2);
    PixelSet want;
    // The rows marked with right < left give an empty set here, meaning that nothing at all may be
    // drawn.
    for (int y = c.top; y <= c.bottom && c.right >= c.left; ++y) {
      for (int x = c.left; x <= c.right; ++x) want.insert({x, y});
    }
    EXPECT_EQ(PixelsOf(Framebuffer, 7), want) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

TEST(Graphics, PixelIsClippedAndKeepsTheDrawingColour) {
  OpenGraphics();
  SetColour(5);
  // Each of these is outside in at least one direction. Without a check on x, (640, 0) would land
  // on the first pixel of row 1.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {640, 0}, {0, 480}, {-32767, 33267}}) {
    PutPixel(x, y, 3);
  }
  PutPixel(639, 479, 3);
  EXPECT_EQ(PixelsOf(Framebuffer, 3), (PixelSet{{639, 479}}));
  // PutPixel gets its own colour, 3, and must not leave it behind as the drawing colour.
  EXPECT_EQ(Graphics.Colour, 5);
}

// In the second row the true line passes x = 1 at y = 0.5, and the pixel is (1,1): a tie goes away
// from the smaller end. Drawing the same line reversed must settle the tie the same way.
TEST(GraphicsLine, ShortLinesHaveTheirExactPixels) {
  struct Case {
    int x1, y1, x2, y2;
    PixelSet want;
  } cases[] = {
      {3, 3, 3, 3, {{3, 3}}},
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {2, 5, 2, 2, {{2, 2}, {2, 3}, {2, 4}, {2, 5}}},
      {0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinePixels(c.x1, c.y1, c.x2, c.y2), c.want) << c.x1 << "," << c.y1;
    EXPECT_EQ(LinePixels(c.x2, c.y2, c.x1, c.y1), c.want) << "reversed " << c.x1 << "," << c.y1;
  }
}

// On-screen lines: both ends, one pixel per step of the longer axis, each within half a pixel
// of the true line, and the same pixels whichever end it starts from.
TEST(GraphicsLine, OnScreenLinesAreNearestPixelAndSymmetric) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> xs(0, 639), ys(0, 479);
  for (int n = 0; n < 1000; ++n) {
    const int x1 = xs(rng), y1 = ys(rng), x2 = xs(rng), y2 = ys(rng);
    const PixelSet line = LinePixels(x1, y1, x2, y2);
    ASSERT_EQ(line, LinePixels(x2, y2, x1, y1)) << x1 << "," << y1 << " " << x2 << "," << y2;
    ASSERT_TRUE(line.count({x1, y1}) && line.count({x2, y2}));
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    // One pixel per step of the longer axis plus the starting one: from (0,0) to (4,2) that is 5.
    ASSERT_EQ(line.size(), size_t(std::max(dx, dy) + 1));
    for (auto [x, y] : line) {
      // Distance along the shorter axis from the true line, times the longer axis length.
      const long err = dx >= dy ? long(y - y1) * (x2 - x1) - long(x - x1) * (y2 - y1)
                                : long(x - x1) * (y2 - y1) - long(y - y1) * (x2 - x1);
      // Since err is scaled by the longer axis, this means at most half a pixel. For (1,1) on the
      // line from (0,0) to (4,2), err is 1*4 - 1*2 = 2 and 2*2 equals 4, just allowed.
      ASSERT_LE(2 * std::abs(err), std::max(dx, dy)) << x << "," << y;
    }
  }
}

// A clipped line must enter the screen with the error term it would have had if drawn from its
// real end. Cutting the ends to whole pixels at the border and drawing between those would tilt
// the line slightly and shift some pixels.
TEST(GraphicsLine, ClippedLinesDrawExactlyTheOnScreenPartOfTheWholeLine) {
  struct Case {
    int x1, y1, x2, y2;
  } edges[] = {
      {-100, 240, 800, 240},
      {320, -100, 320, 700},
      {-32767, -32767, 32767, 32767},
      {-32767, 32767, 32767, -32767},
      {-50, -50, 700, 530},
      {639, -20000, 639, 20000},
      {-20000, 0, 20000, 0},
      {-1, -1, -1, 500},
      {640, 0, 640, 479},
      {100, 100, -32767, 33267},
      {0, 479, 32767, 33267 - 32767},
      {-32767, 33267, 32767, 33266},
      {300, 200, 300, 33267},
      {-3, 2, 2, -3},
      {-32767, -32767, -32767, -32767},
  };
  for (const Case& c : edges) {
    EXPECT_EQ(LinePixels(c.x1, c.y1, c.x2, c.y2), ReferenceLine(c.x1, c.y1, c.x2, c.y2))
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> far(-32767, 33267), near(-60, 700);
  for (int n = 0; n < 2000; ++n) {
    // Two far ends often miss the screen altogether, so every third line has both ends near it,
    // and odd rounds bring at least x2 close.
    auto pick = [&] { return n % 3 == 0 ? near(rng) : far(rng); };
    const int x1 = pick(), y1 = pick(), x2 = n % 2 ? near(rng) : pick(), y2 = pick();
    ASSERT_EQ(LinePixels(x1, y1, x2, y2), ReferenceLine(x1, y1, x2, y2))
        << x1 << "," << y1 << " " << x2 << "," << y2;
    ASSERT_EQ(LinePixels(x1, y1, x2, y2), LinePixels(x2, y2, x1, y1));
  }
}

TEST(Graphics, CircleOfRadiusThreeHasItsExactShape) {
  OpenGraphics();
  SetColour(14);
  DrawCircle(100, 50, 3);
  // The window starts at (96, 46), which puts the centre (100, 50) in the middle of the 9 by 9
  // picture.
  EXPECT_EQ(Picture(Framebuffer, 96, 46, 9, 9, 14),
            ".........\n"
            "...###...\n"
            "..#...#..\n"
            ".#.....#.\n"
            ".#.....#.\n"
            ".#.....#.\n"
            "..#...#..\n"
            "...###...\n"
            ".........\n");
  // The picture shows 16 pixels, so an equal count over the whole screen means none fell outside
  // the window.
  EXPECT_EQ(PixelsOf(Framebuffer, 14).size(), 16u);
}

TEST(Graphics, CirclesAreEightWaySymmetricAndClipped) {
  for (int r = 0; r <= 40; ++r) {
    OpenGraphics();
    DrawCircle(200, 200, r);
    const PixelSet px = PixelsOf(Framebuffer, 15);
    ASSERT_TRUE(px.count({200 + r, 200}) && px.count({200, 200 - r})) << r;
    for (auto [x, y] : px) {
      const int a = x - 200, b = y - 200;
      // Four mirror images are enough: as the check is made for each pixel of the set, applying
      // them again and again reaches all eight. Radius 0 passes as a single pixel.
      for (auto [u, v] : {std::pair{-a, b}, {a, -b}, {b, a}, {-b, -a}}) {
        ASSERT_TRUE(px.count({200 + u, 200 + v})) << "radius " << r << " at " << a << "," << b;
      }
    }
  }
  OpenGraphics();
  // Only the upper right quarter is on the screen, which leaves five pixels of the shape shown
  // above. The second circle lies far outside and must add nothing.
  DrawCircle(0, 479, 3);  // three quarters off the screen
  DrawCircle(-32767, 30000, 3);
  EXPECT_EQ(PixelsOf(Framebuffer, 15),
            (PixelSet{{3, 479}, {3, 478}, {2, 477}, {1, 476}, {0, 476}}));
}

TEST(Graphics, TextDrawsOnlyGlyphPixelsEightApart) {
  OpenGraphics();
  SetFillSolid(8);
  FillRect(0, 0, 639, 479);
  SetColour(12);
  // The literal is split because "\x017" would be read as one longer escape.
  DrawText(20, 30,
           "A\x01"
           "7");
  ScreenPixels want;
  std::memset(want, 8, sizeof want);
  // The control character has a blank glyph like the space, so a space stands in for it here; it
  // still takes up its eight columns.
  const char* text = "A 7";
  for (int k = 0; k < 3; ++k) {
    const uint8_t* g = Glyph(static_cast<unsigned char>(text[k]));
    for (int row = 0; row < 8; ++row) {
      for (int col = 0; col < 8; ++col) {
        // Clear bits of a glyph leave the fill colour 8 showing; text does not paint a background.
        if (g[row] & (0x80 >> col)) want[30 + row][20 + 8 * k + col] = 12;
      }
    }
  }
  EXPECT_EQ(DiffScreens(want, Framebuffer), "");
}

TEST(Graphics, TextIsClippedAtEveryEdge) {
  OpenGraphics();
  const char* line = "8888888888";
  // Ten characters reach from x -36 to 43, so four are wholly hidden, the fifth is cut in half,
  // and the top four rows are lost. The next call shows five characters and their upper four rows.
  // The last two calls must leave no trace.
  DrawText(-36, -4, line);
  DrawText(600, 476, line);
  DrawText(-32767, 200, line);
  DrawText(10, 33000, line);
  // The visible parts match the same text drawn whole into a larger canvas.
  static uint8_t big[kScreenHeight + 32][kScreenWidth + 96];
  std::memset(big, 0, sizeof big);
  for (auto [x0, y0] : {std::pair{-36, -4}, {600, 476}}) {
    for (int k = 0; line[k]; ++k) {
      const uint8_t* g = Glyph('8');
      for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col) {
          // The offsets of 16 rows and 48 columns keep both texts inside the canvas: the smallest
          // indexes are 12 and 12, the largest 499 and 727.
          if (g[row] & (0x80 >> col)) big[y0 + row + 16][x0 + 8 * k + col + 48] = 15;
        }
      }
    }
  }
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      ASSERT_EQ(Framebuffer[y][x], big[y + 16][x + 48]) << x << "," << y;
    }
  }
}

TEST(GraphicsDeathTest, FirstPixelWithoutADisplayEndsTheProgram) {
  // Must come before OpenGraphics, which notes the failure but does not end the program; the first
  // drawing operation does that.
  HeadlessSetNoDisplay(true);
  OpenGraphics();
  EXPECT_TRUE(Graphics.Failed);
  EXPECT_FALSE(Graphics.Open);
  SetColour(3);  // not drawing: carries on
  SetFillSolid(3);
  void (*ops[])() = {[] { FillRect(0, 0, 1, 1); }, [] { DrawLine(0, 0, 1, 1); },
                     [] { PutPixel(0, 0, 1); }, [] { DrawCircle(5, 5, 3); },
                     [] { DrawText(0, 0, "a"); }};
  for (auto op : ops) {
    // Each operation runs in a child process, so its exit leaves this test running with
    // Graphics.Failed still set for the next one.
    EXPECT_EXIT(op(), ::testing::ExitedWithCode(1),
                "^pelgo: cannot open the graphics window: no display; a graphical display is "
                "needed\n$");
  }
  // Gives the display back, so that the tests after this one can draw.
  HeadlessReset();
  OpenGraphics();
  EXPECT_FALSE(Graphics.Failed);
}

}  // namespace
}  // namespace pelgo
