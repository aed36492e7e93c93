// Where the 640x480 picture goes in a window or on a screen of a given size, and how it is
// scaled there: by whole pixels where a whole multiple (nearly) fills the space, otherwise
// sharply: nearest neighbour up to the next whole multiple, then a smooth reduction to the size
// that fills the space, so that an edge blurs over at most one pixel. The scaler draws that
// with the processor, a changed part of the picture at a time.
#pragma once
#include <cstdint>

#include "platform/host.h"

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

// Scales the picture into 32-bit pixels (0xAARRGGBB) by a fit: each output pixel samples the
// picture enlarged Multiple times by nearest neighbour, bilinearly at its centre, which is what
// a graphics card does with the same two steps. Whole-pixel fits give exact copies.
struct PictureScaler {
  static constexpr int kMaxSide = 8192;  // output pixels beyond this are left black
  PictureFit Fit;
  int Columns, Rows;  // output pixels drawn: the fit's size, at most kMaxSide
  // For each output column (row): the two picture columns (rows) it samples and the second's
  // weight out of 256.
  uint16_t ColumnA[kMaxSide], ColumnB[kMaxSide], ColumnWeight[kMaxSide];
  uint16_t RowA[kMaxSide], RowB[kMaxSide], RowWeight[kMaxSide];
};

struct OutputRect {
  int X, Y, Width, Height;  // in the output; empty when Width or Height is 0
};

void SetUpScaler(PictureScaler& scaler, const PictureFit& fit);
// Draws every output pixel that samples a picture pixel in columns x0..x1-1 and rows y0..y1-1,
// into out (out_width x out_height pixels, pitch in pixels), and returns where it drew.
OutputRect ScalePicture(const PictureScaler& scaler, const ScreenPixels& picture, int x0, int y0,
                        int x1, int y1, uint32_t* out, int out_width, int out_height, int pitch);

}  // namespace pelgo
