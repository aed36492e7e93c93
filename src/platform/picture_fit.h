// Where the 640x480 picture goes in a window or on a screen of a given size, and how it is
// scaled there: by whole pixels where a whole multiple (nearly) fills the space, otherwise
// sharply: nearest neighbour up to the next whole multiple, then a smooth reduction to the size
// that fills the space, so that an edge blurs over at most one pixel.
#pragma once

namespace pelgo {

struct PictureFit {
  int X, Y;           // the picture's top-left corner in the output, in output pixels
  int Width, Height;  // the picture's size in the output
  int Multiple;       // the whole multiple the picture is first scaled to (nearest neighbour)
  bool Sharp;         // then reduced smoothly to Width x Height (else Width is 640 * Multiple)
};

// A whole multiple counts as filling the space when it reaches this share of the largest
// picture that fits.
constexpr double kWholeFillShare = 0.97;

// The fit in an output of width x height pixels (both > 0). With whole_pixels_only the picture
// is always scaled by a whole multiple, at least 1 (cropped when the output is smaller).
PictureFit FitPicture(int width, int height, bool whole_pixels_only);

}  // namespace pelgo
