/*
 * Checks the overlay's path, dots and text by comparing whole screens pixel by pixel. The fixture
 * draws a map into the shared framebuffer, ShowAll fills the global overlay state, and
 * ComposeScreen writes the combined picture to a separate buffer. DrawLiterally then builds the
 * expected picture by drawing the same layers into the framebuffer itself, so it has to run after
 * composing.
 */
#include "screen/overlay.h"

#include <gtest/gtest.h>

#include <cstring>

#include "screen/graphics.h"
#include "screen/map_view.h"
#include "screen_fixtures.h"

namespace pelgo {
namespace {

using testing::DiffScreens;
using testing::PlacePoint;

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetMapState();
    // A path that crosses itself, runs off two edges and back, with dots on its corners.
    PlacePoint(0, 320, 240);
    PlacePoint(1, 100, 400);
    PlacePoint(2, 600, 60);
    PlacePoint(3, -3000, 250);
    PlacePoint(4, 500, 32000);
    PlacePoint(5, 120, 420);
    testing::FillCityBlockDistances();
    testing::SetRoute(1, {1, 2, 3});
    DrawMap();
    // Shares its coordinates with the text position in ShowAll, so the text is composed over a
    // framebuffer that already holds a pixel there.
    PutPixel(520, 470, 3);
  }

  static void ShowAll() {
    Overlay.PathShown = true;
    Overlay.PathColour = 9;
    const PointId path[] = {0, 1, 2, 3, 4, 5};
    // Counts segments, not points: the six entries 0 to 5 make five lines, so Path needs PathCount
    // + 1 entries.
    Overlay.PathCount = 5;
    std::memcpy(Overlay.Path, path, sizeof path);
    Overlay.DotsShown = true;
    const PointId dots[] = {1, 2, 3, 4, 5};
    Overlay.DotCount = 5;
    std::memcpy(Overlay.Dots, dots, sizeof dots);
    Overlay.TextShown = true;
    Overlay.Number = 1234567;
    Overlay.TextWidth = 10;
    Overlay.TextX = 520;
    Overlay.TextY = 470;
    Overlay.TextColour = 9;
  }

  // What the optimiser would get by drawing the same things straight into the framebuffer.
  static void DrawLiterally() {
    SetColour(Overlay.PathColour);
    for (int k = 1; Overlay.PathShown && k <= Overlay.PathCount; ++k) {
      const PointId a = Overlay.Path[k - 1], b = Overlay.Path[k];
      DrawLine(ScreenX(AddressMap.X[a]), ScreenY(AddressMap.Y[a]), ScreenX(AddressMap.X[b]),
               ScreenY(AddressMap.Y[b]));
    }
    // Dots come after the lines and before the text, so where they overlap a path corner, colour
    // 15 replaces the path's 9.
    for (int k = 0; Overlay.DotsShown && k < Overlay.DotCount; ++k) {
      const PointId p = Overlay.Dots[k];
      PutPixel(ScreenX(AddressMap.X[p]), ScreenY(AddressMap.Y[p]), 15);
    }
    char text[256];
    SetColour(Overlay.TextColour);
    if (Overlay.TextShown)
      DrawText(Overlay.TextX, Overlay.TextY, FormatNumber(Overlay.Number, Overlay.TextWidth, text));
  }

  ScreenPixels base_;
  ScreenPixels out_;
  ScreenPixels want_;
};

TEST_F(OverlayTest, ComposeIsTheFramebufferWithTheOverlayDrawnOnTop) {
  ShowAll();
  std::memcpy(base_, Framebuffer, sizeof base_);
  ComposeScreen(out_);
  EXPECT_EQ(DiffScreens(base_, Framebuffer), "") << "compose must not touch the framebuffer";
  DrawLiterally();
  EXPECT_EQ(DiffScreens(Framebuffer, out_), "");
}

TEST_F(OverlayTest, EachLayerAloneMatchesDrawingIt) {
  std::memcpy(base_, Framebuffer, sizeof base_);
  for (int layer = 0; layer < 3; ++layer) {
    // DrawLiterally left the previous layer in the framebuffer, so each pass starts again from the
    // saved map.
    std::memcpy(Framebuffer, base_, sizeof base_);
    ShowAll();
    Overlay.PathShown = layer == 0;
    Overlay.DotsShown = layer == 1;
    Overlay.TextShown = layer == 2;
    ComposeScreen(out_);
    DrawLiterally();
    EXPECT_EQ(DiffScreens(Framebuffer, out_), "") << "layer " << layer;
  }
}

TEST_F(OverlayTest, FlattenDrawsTheOverlayIntoTheFramebufferAndClearsIt) {
  ShowAll();
  // Taken before flattening, while the overlay is still set, as the picture that the framebuffer
  // must hold afterwards.
  ComposeScreen(want_);
  // Cleared first so that finding it true shows that FlattenOverlay set it.
  Graphics.Dirty = false;
  FlattenOverlay();
  EXPECT_TRUE(Graphics.Dirty);
  EXPECT_EQ(DiffScreens(want_, Framebuffer), "");
  EXPECT_FALSE(Overlay.PathShown || Overlay.DotsShown || Overlay.TextShown);
  ComposeScreen(out_);
  EXPECT_EQ(DiffScreens(want_, out_), "");
}

TEST_F(OverlayTest, ClearedOverlayShowsTheFramebufferAlone) {
  ShowAll();
  ClearOverlay();
  ComposeScreen(out_);
  EXPECT_EQ(DiffScreens(Framebuffer, out_), "");
  ShowAll();
  DrawMap();  // a full redraw drops it too
  ComposeScreen(out_);
  EXPECT_EQ(DiffScreens(Framebuffer, out_), "");
}

}  // namespace
}  // namespace pelgo
