// The 8x8 font: every printable character has a glyph of its own, and text is drawn from them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "screen/graphics.h"
#include "screen_fixtures.h"

namespace pelgo {
namespace {

std::string Bits(const uint8_t* g) {
  return std::string(reinterpret_cast<const char*>(g), 8);
}

TEST(Font, PrintableGlyphsAreDrawnAndAllDifferent) {
  EXPECT_EQ(Bits(Glyph(' ')), std::string(8, '\0'));
  std::map<std::string, char> seen;
  for (int ch = 33; ch <= 126; ++ch) {
    const std::string g = Bits(Glyph(static_cast<unsigned char>(ch)));
    EXPECT_NE(g, std::string(8, '\0')) << "'" << char(ch) << "' is blank";
    auto [it, fresh] = seen.emplace(g, char(ch));
    EXPECT_TRUE(fresh) << "'" << char(ch) << "' looks like '" << it->second << "'";
  }
}

TEST(Font, CharactersOutsidePrintableAsciiAreBlank) {
  for (int ch : {0, 1, 9, 10, 31, 127, 128, 200, 255}) {
    EXPECT_EQ(Bits(Glyph(static_cast<unsigned char>(ch))), std::string(8, '\0')) << ch;
  }
}

// Each character drawn alone lands inside its own 8x8 cell, exactly as its glyph says.
TEST(Font, EveryGlyphRendersInsideItsCell) {
  for (int ch = 32; ch <= 126; ++ch) {
    OpenGraphics();
    const char s[2] = {static_cast<char>(ch), 0};
    DrawText(100, 200, s);
    const uint8_t* g = Glyph(static_cast<unsigned char>(ch));
    for (int y = 190; y < 218; ++y) {
      for (int x = 90; x < 118; ++x) {
        const bool in_cell = x >= 100 && x < 108 && y >= 200 && y < 208;
        const bool set = in_cell && (g[y - 200] & (0x80 >> (x - 100))) != 0;
        ASSERT_EQ(Framebuffer[y][x], set ? 15 : 0) << "'" << char(ch) << "' at " << x << "," << y;
      }
    }
  }
}

// Numbers fill the panel: digits and the minus sign keep a blank column and a blank bottom row,
// so neighbouring characters and the rows below never touch.
TEST(Font, DigitsKeepClearOfTheirNeighbours) {
  for (char ch : std::string("0123456789- ")) {
    const uint8_t* g = Glyph(static_cast<unsigned char>(ch));
    for (int row = 0; row < 8; ++row) EXPECT_EQ(g[row] & 0x81, 0) << "'" << ch << "' row " << row;
    EXPECT_EQ(g[7], 0) << "'" << ch << "'";
  }
  OpenGraphics();
  DrawText(0, 0, "0123456789");
  EXPECT_EQ(fixture::ReadText(Framebuffer, 0, 0, 10, 15), "0123456789");
}

}  // namespace
}  // namespace pelgo
