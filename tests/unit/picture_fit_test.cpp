// Where the picture goes in windows and screens of common sizes, and how it is scaled.
#include "platform/picture_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace pelgo {
namespace {

struct FitCase {
  int Width, Height;
  bool WholeOnly;
  PictureFit Expected;
};

TEST(PictureFitTest, WholeMultiplesWhereTheyFillTheSpaceSharpScalingElsewhere) {
  const FitCase cases[] = {
      {640, 480, false, {0, 0, 640, 480, 1, false}},
      {1280, 960, false, {0, 0, 1280, 960, 2, false}},
      {2560, 1920, false, {0, 0, 2560, 1920, 4, false}},
      // The width limits, and 2x fills it.
      {1280, 1024, false, {0, 32, 1280, 960, 2, false}},
      // A few pixels short of a whole multiple's fill still counts as filled.
      {1290, 970, false, {5, 5, 1280, 960, 2, false}},
      // Laptop and TV screens: the height fills, the map large and sharp.
      {1280, 800, false, {106, 0, 1067, 800, 2, true}},
      {1366, 768, false, {171, 0, 1024, 768, 2, true}},
      {1920, 1080, false, {240, 0, 1440, 1080, 3, true}},
      {3840, 2160, false, {480, 0, 2880, 2160, 5, true}},
      // A window wider than 4:3 by the width, taller by the height.
      {1000, 700, false, {33, 0, 933, 700, 2, true}},
      {1000, 900, false, {0, 75, 1000, 750, 2, true}},
      // Smaller than the picture: reduced smoothly, never cropped.
      {320, 240, false, {0, 0, 320, 240, 1, true}},
      // Whole pixels forced: the largest whole multiple, at least 1.
      {1920, 1080, true, {320, 60, 1280, 960, 2, false}},
      {1280, 800, true, {320, 160, 640, 480, 1, false}},
      {320, 240, true, {-160, -120, 640, 480, 1, false}},
  };
  for (const FitCase& c : cases) {
    PictureFit fit = FitPicture(c.Width, c.Height, c.WholeOnly);
    SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << (c.WholeOnly ? " whole" : ""));
    EXPECT_EQ(fit.X, c.Expected.X);
    EXPECT_EQ(fit.Y, c.Expected.Y);
    EXPECT_EQ(fit.Width, c.Expected.Width);
    EXPECT_EQ(fit.Height, c.Expected.Height);
    EXPECT_EQ(fit.Multiple, c.Expected.Multiple);
    EXPECT_EQ(fit.Sharp, c.Expected.Sharp);
  }
}

// Sharp scaling reduces from the next whole multiple, so each picture pixel spans at least one
// output pixel and no more than one output pixel between two picture pixels is a blend.
TEST(PictureFitTest, SharpScalingReducesFromTheNextWholeMultiple) {
  for (int height = 240; height <= 2400; height += 7) {
    for (int width : {height * 4 / 3, height * 2}) {
      PictureFit fit = FitPicture(width, height, false);
      if (!fit.Sharp) continue;
      SCOPED_TRACE(testing::Message() << width << "x" << height);
      EXPECT_GE(fit.Multiple * 640, fit.Width);
      EXPECT_LT((fit.Multiple - 1) * 640, fit.Width);
      EXPECT_TRUE(fit.Width == width || fit.Height == height);  // the limiting side fills
      EXPECT_LE(fit.X + fit.Width, width);
      EXPECT_GE(fit.X, 0);
    }
  }
}

// A picture with edges everywhere: random blocks of random colours, and single pixels.
void MakePicture(ScreenPixels& picture, unsigned seed) {
  std::mt19937 random(seed);
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x)
      picture[y][x] = static_cast<uint8_t>(((x / 7) ^ (y / 5)) & 15);
  }
  for (int i = 0; i < 2000; ++i)
    picture[random() % kScreenHeight][random() % kScreenWidth] = random() % 16;
}

struct Output {
  Output(int w, int h) : Width(w), Height(h), Pixels(static_cast<size_t>(w) * h, 0) {}
  uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
  int Width, Height;
  std::vector<uint32_t> Pixels;
};

Output Scale(const ScreenPixels& picture, int width, int height, bool whole) {
  static PictureScaler scaler;
  SetUpScaler(scaler, FitPicture(width, height, whole));
  Output out(width, height);
  ScalePicture(scaler, picture, 0, 0, kScreenWidth, kScreenHeight, out.Pixels.data(), width, height,
               width);
  return out;
}

uint32_t Colour(const ScreenPixels& picture, int x, int y) {
  return 0xFF000000u | kPalette[picture[y][x]];
}

TEST(PictureScalerTest, WholeMultiplesCopyEachPixelExactly) {
  static ScreenPixels picture;
  MakePicture(picture, 1);
  for (int m : {1, 2, 3}) {
    Output out = Scale(picture, 640 * m + 10, 480 * m + 6, false);  // centred, 5 and 3 off
    int wrong = 0;
    for (int y = 0; y < 480 * m; ++y) {
      for (int x = 0; x < 640 * m; ++x)
        wrong += out.At(x + 5, y + 3) != Colour(picture, x / m, y / m);
    }
    EXPECT_EQ(wrong, 0) << m << "x";
    EXPECT_EQ(out.At(4, 3), 0u);  // the border is left alone
  }
}

// Every output pixel is the colour under its centre, except within half an output pixel of an
// edge between picture pixels, where it lies between the colours that meet there.
TEST(PictureScalerTest, SharpScalingBlursAnEdgeOverAtMostOnePixel) {
  static ScreenPixels picture;
  MakePicture(picture, 2);
  for (auto [width, height] : {std::pair{933, 700}, {1067, 800}, {1440, 1080}, {320, 240}}) {
    Output out = Scale(picture, width, height, false);
    PictureFit fit = FitPicture(width, height, false);
    ASSERT_TRUE(fit.Sharp);
    int exact = 0, blurred = 0, foreign = 0;
    for (int y = 0; y < fit.Height; ++y) {
      for (int x = 0; x < fit.Width; ++x) {
        double sx = (x + 0.5) * 640 / fit.Width, sy = (y + 0.5) * 480 / fit.Height;
        uint32_t got = out.At(x + fit.X, y + fit.Y);
        if (got == Colour(picture, static_cast<int>(sx), static_cast<int>(sy))) {
          ++exact;
          continue;
        }
        // Distances, in output pixels, to the nearest picture-pixel edges.
        double ex = std::round(sx), ey = std::round(sy);
        bool near_x = std::abs(sx - ex) * fit.Width / 640 <= 0.5 + 1e-9 && fit.Width >= 640;
        bool near_y = std::abs(sy - ey) * fit.Height / 480 <= 0.5 + 1e-9 && fit.Height >= 480;
        if (fit.Width < 640) near_x = near_y = true;  // reduced below 1x: any pixel may blend
        if (!near_x && !near_y) {
          ++blurred;
          continue;
        }
        int x1 = near_x ? static_cast<int>(ex) - 1 : static_cast<int>(sx),
            x2 = near_x ? x1 + 1 : x1;
        int y1 = near_y ? static_cast<int>(ey) - 1 : static_cast<int>(sy),
            y2 = near_y ? y1 + 1 : y1;
        for (int k = 0; k < 3; ++k) {
          int lo = 255, hi = 0, v = (got >> (8 * k)) & 0xFF;
          for (int yy = std::max(y1, 0); yy <= std::min(y2, 479); ++yy) {
            for (int xx = std::max(x1, 0); xx <= std::min(x2, 639); ++xx) {
              int c = (Colour(picture, xx, yy) >> (8 * k)) & 0xFF;
              lo = std::min(lo, c);
              hi = std::max(hi, c);
            }
          }
          if (v < lo - 1 || v > hi + 1) {
            ++foreign;
            break;
          }
        }
      }
    }
    EXPECT_EQ(blurred, 0) << width << "x" << height;
    EXPECT_EQ(foreign, 0) << width << "x" << height;
    if (width >= 640) {
      EXPECT_GT(exact, fit.Width * fit.Height / 2) << width << "x" << height;
    }
  }
}

// Drawing only the changed part of a picture over the old one gives what drawing it all does.
TEST(PictureScalerTest, ARedrawnPartMatchesTheWholeRedrawn) {
  static ScreenPixels before, after;
  MakePicture(before, 3);
  for (auto [width, height] : {std::pair{1280, 960}, {933, 700}, {1067, 800}}) {
    std::memcpy(after, before, sizeof after);
    for (int y = 200; y < 230; ++y) {
      for (int x = 311; x < 377; ++x) after[y][x] = static_cast<uint8_t>((x + y) % 16);
    }
    static PictureScaler scaler;
    SetUpScaler(scaler, FitPicture(width, height, false));
    Output part = Scale(before, width, height, false);
    OutputRect drawn =
        ScalePicture(scaler, after, 311, 200, 377, 230, part.Pixels.data(), width, height, width);
    Output whole = Scale(after, width, height, false);
    EXPECT_TRUE(part.Pixels == whole.Pixels) << width << "x" << height;
    EXPECT_GT(drawn.Width, 0);
    EXPECT_LT(drawn.Width * drawn.Height, width * height / 20);  // only around the change
  }
}

}  // namespace
}  // namespace pelgo
