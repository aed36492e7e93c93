// Palette PNG of the screen, 4 bits per pixel, in the standard 16 colours.
#include "platform/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace pelgo {

bool WriteScreenPng(const char* path, const ScreenPixels& pixels) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error in a later call by jumping back to this setjmp, so one branch cleans
  // up for all of them. The three pointers are not changed in between and keep their values across
  // the jump.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 4, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[16];
  for (int i = 0; i < 16; ++i) {
    // The casts keep the low byte: 0xAA5500 gives 0xAA, 0x55 and 0x00.
    palette[i].red = static_cast<png_byte>(kPalette[i] >> 16);
    palette[i].green = static_cast<png_byte>(kPalette[i] >> 8);
    palette[i].blue = static_cast<png_byte>(kPalette[i]);
  }
  png_set_PLTE(png, info, palette, 16);
  png_write_info(png, info);
  // Has to follow png_write_info, which makes the 4-bit depth known to the writer.
  png_set_packing(png);  // one index per byte in, two per byte in the file
  for (int y = 0; y < kScreenHeight; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels[y]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may only reach the disk here, so a failed close counts as a failed write.
  return std::fclose(file) == 0;
}

}  // namespace pelgo
