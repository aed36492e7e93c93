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

}  // namespace pelgo
