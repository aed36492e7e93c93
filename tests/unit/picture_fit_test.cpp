// Where the picture goes in windows and screens of common sizes, and how it is scaled.
#include "platform/picture_fit.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pelgo
