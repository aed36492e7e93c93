// Reading the scripted runner's snapshots: 640x480 PNGs in the 16-colour palette.
#pragma once
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace pelgo_test {

// Decodes a PNG into palette indices and the colours they stand for. ReadPng fills the fields and
// sets ok last, so callers must test ok before Rgb, which does not check x and y.
struct Png {
  bool ok = false;
  uint32_t width = 0, height = 0;
  bool paletted = false;          // stored with a palette
  std::vector<uint32_t> palette;  // 0xRRGGBB
  std::vector<uint8_t> pixels;    // palette indices, row by row

  uint32_t Rgb(int x, int y) const {
    uint8_t index = pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
    // An index outside the palette gives a value that no 0xRRGGBB entry can equal.
    return index < palette.size() ? palette[index] : 0xFFFFFFFFu;
  }
};

inline Png ReadPng(const std::filesystem::path& path) {
  Png result;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
  result.width = image.width;
  result.height = image.height;
  // Read before the next line replaces the file's own format with the one wanted for decoding.
  result.paletted = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  std::vector<uint8_t> colours(PNG_IMAGE_COLORMAP_SIZE(image));
  result.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, colours.data())) {
    return result;
  }
  for (uint32_t i = 0; i < image.colormap_entries; ++i) {
    // Three bytes an entry: 85, 255, 85 become 0x55FF55.
    result.palette.push_back(uint32_t{colours[3 * i]} << 16 | uint32_t{colours[3 * i + 1]} << 8 |
                             colours[3 * i + 2]);
  }
  result.ok = true;
  return result;
}

}  // namespace pelgo_test
