// Whole-pixel or sharp scaling of the picture into the output.
#include "platform/picture_fit.h"

#include <cmath>

#include "platform/host.h"

namespace pelgo {

PictureFit FitPicture(int width, int height, bool whole_pixels_only) {
  const double by_width = static_cast<double>(width) / kScreenWidth;
  const double by_height = static_cast<double>(height) / kScreenHeight;
  const double fit = by_width < by_height ? by_width : by_height;
  int whole = static_cast<int>(fit);
  if (whole_pixels_only || (whole >= 1 && whole >= kWholeFillShare * fit)) {
    if (whole < 1) whole = 1;
    const int w = kScreenWidth * whole, h = kScreenHeight * whole;
    return PictureFit{(width - w) / 2, (height - h) / 2, w, h, whole, false};
  }
  // The limiting side fills the output exactly; the other keeps the 4:3 shape.
  int w = width, h = height;
  if (by_width <= by_height) {
    h = static_cast<int>(std::lround(fit * kScreenHeight));
  } else {
    w = static_cast<int>(std::lround(fit * kScreenWidth));
  }
  const int multiple = static_cast<int>(std::ceil(fit));
  return PictureFit{(width - w) / 2, (height - h) / 2, w, h, multiple < 1 ? 1 : multiple, true};
}

namespace {

// Output pixel i of n samples the enlarged picture (size * multiple pixels) at its centre.
void SetUpAxis(int n, int size, int multiple, uint16_t* a, uint16_t* b, uint16_t* weight) {
  const int64_t enlarged = static_cast<int64_t>(size) * multiple;
  for (int i = 0; i < n; ++i) {
    // The centre in enlarged pixels, less half a pixel, in 1/256ths: (i + 0.5) * enlarged / n - 0.5
    int64_t at = ((2 * i + 1) * enlarged * 256) / (2 * static_cast<int64_t>(n)) - 128;
    if (at < 0) at = 0;
    int64_t first = at / 256;
    int64_t second = first + 1 < enlarged ? first + 1 : first;
    a[i] = static_cast<uint16_t>(first / multiple);
    b[i] = static_cast<uint16_t>(second / multiple);
    weight[i] = a[i] == b[i] ? 0 : static_cast<uint16_t>(at % 256);
  }
}

inline uint32_t Blend(uint32_t p, uint32_t q, uint32_t w) {  // q's weight w of 256
  uint32_t rb = ((p & 0xFF00FF) * (256 - w) + (q & 0xFF00FF) * w) >> 8;
  uint32_t g = ((p & 0x00FF00) * (256 - w) + (q & 0x00FF00) * w) >> 8;
  return 0xFF000000u | (rb & 0xFF00FF) | (g & 0x00FF00);
}

// The range of output pixels whose samples fall in picture pixels lo..hi-1.
void OutputRange(const uint16_t* a, const uint16_t* b, int n, int lo, int hi, int* first,
                 int* last) {
  int from = 0, to = n;
  while (from < n && b[from] < lo) ++from;
  while (to > from && a[to - 1] >= hi) --to;
  *first = from;
  *last = to;
}

}  // namespace

void SetUpScaler(PictureScaler& scaler, const PictureFit& fit) {
  scaler.Fit = fit;
  scaler.Columns = fit.Width < PictureScaler::kMaxSide ? fit.Width : PictureScaler::kMaxSide;
  scaler.Rows = fit.Height < PictureScaler::kMaxSide ? fit.Height : PictureScaler::kMaxSide;
  SetUpAxis(scaler.Columns, kScreenWidth, fit.Multiple, scaler.ColumnA, scaler.ColumnB,
            scaler.ColumnWeight);
  SetUpAxis(scaler.Rows, kScreenHeight, fit.Multiple, scaler.RowA, scaler.RowB, scaler.RowWeight);
}

OutputRect ScalePicture(const PictureScaler& scaler, const ScreenPixels& picture, int x0, int y0,
                        int x1, int y1, uint32_t* out, int out_width, int out_height, int pitch) {
  int c0, c1, r0, r1;
  OutputRange(scaler.ColumnA, scaler.ColumnB, scaler.Columns, x0, x1, &c0, &c1);
  OutputRange(scaler.RowA, scaler.RowB, scaler.Rows, y0, y1, &r0, &r1);
  // Clipped to the output: a fit may be larger than it (whole pixels forced).
  const int fx = scaler.Fit.X, fy = scaler.Fit.Y;
  if (c0 < -fx) c0 = -fx;
  if (r0 < -fy) r0 = -fy;
  if (c1 > out_width - fx) c1 = out_width - fx;
  if (r1 > out_height - fy) r1 = out_height - fy;
  if (c0 >= c1 || r0 >= r1) return OutputRect{0, 0, 0, 0};
  for (int r = r0; r < r1; ++r) {
    uint32_t* row = out + static_cast<int64_t>(r + fy) * pitch + fx;
    const uint8_t* line_a = picture[scaler.RowA[r]];
    const uint8_t* line_b = picture[scaler.RowB[r]];
    const uint32_t wr = scaler.RowWeight[r];
    for (int c = c0; c < c1; ++c) {
      const int a = scaler.ColumnA[c], b = scaler.ColumnB[c];
      const uint32_t wc = scaler.ColumnWeight[c];
      uint32_t top = kPalette[line_a[a] & 15] | 0xFF000000u;
      if (wc != 0) top = Blend(top, kPalette[line_a[b] & 15], wc);
      if (wr != 0) {
        uint32_t bottom = kPalette[line_b[a] & 15];
        if (wc != 0) bottom = Blend(bottom, kPalette[line_b[b] & 15], wc);
        top = Blend(top, bottom, wr);
      }
      row[c] = top;
    }
  }
  return OutputRect{c0 + fx, r0 + fy, c1 - c0, r1 - r0};
}

}  // namespace pelgo
