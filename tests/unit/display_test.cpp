// The search's progress layer and deferred drawing: what is composed must be what drawing the
// same things straight into the framebuffer gives, whenever the screen is looked at.
#include "screen/display.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/headless.h"
#include "screen/graphics.h"
#include "screen/map_view.h"
#include "screen_fixtures.h"

namespace pelgo {
namespace {

using fixture::DiffScreens;
using fixture::PlacePoint;

// Checks the composed screen against a plain reference. A test asks for a path, marks, greys or a
// redraw, takes the result with ComposeScreen, and only then draws the same things into
// Framebuffer with the ordinary line, pixel and text calls and compares the two. That order
// matters, since the reference drawing changes the framebuffer that composing starts from. Each
// test begins on a drawn map with the progress layer open.
constexpr PointId kPath[] = {0, 1, 2, 3, 4, 5};
constexpr PointId kDots[] = {1, 2, 3, 4, 5};

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::ResetMapState();
    // A path that crosses itself, runs off two edges and back, with dots on its corners.
    PlacePoint(0, 320, 240);
    PlacePoint(1, 100, 400);
    PlacePoint(2, 600, 60);
    PlacePoint(3, -3000, 250);
    PlacePoint(4, 500, 32000);
    PlacePoint(5, 120, 420);
    ComputeDistances();
    fixture::SetRoute(1, {1, 2, 3});
    DrawMap();
    // A pixel in the corner of the status field, in another colour than its fill, so that clearing
    // the field has something to cover.
    PutPixel(520, 470, 3);
    BeginProgress(kDots, 5);
  }
  // This also runs after the test that has ended the layer itself, so EndProgress is called a
  // second time there.
  void TearDown() override { EndProgress(); }

  static void DrawSegment(PointId a, PointId b) {
    DrawLine(ScreenX(AddressMap.X[a]), ScreenY(AddressMap.Y[a]), ScreenX(AddressMap.X[b]),
             ScreenY(AddressMap.Y[b]));
  }

  // What the search would get by drawing its path, dots and step count straight into the
  // framebuffer.
  static void DrawLiterally(bool path, bool marks) {
    // The same colour the tests hand to ShowProgressPath.
    SetColour(9);
    // Six points make five segments, each from point k - 1 to point k.
    for (int k = 1; path && k <= 5; ++k) DrawSegment(kPath[k - 1], kPath[k]);
    if (!marks) return;
    // Drawn after the path, so a dot lies on top of the lines that meet at its corner.
    for (PointId p : kDots) PutPixel(ScreenX(AddressMap.X[p]), ScreenY(AddressMap.Y[p]), 15);
    char text[256];
    DrawText(520, 470, FormatNumber(1234567, 10, text));
  }

  // base_ keeps the framebuffer from before a change, out_ takes the composed screen and want_ an
  // expected one.
  ScreenPixels base_;
  ScreenPixels out_;
  ScreenPixels want_;
};

TEST_F(DisplayTest, ComposeIsTheFramebufferWithTheLayerDrawnOnTop) {
  ShowProgressPath(kPath, 5, 9);
  ShowProgressMarks(1234567);
  std::memcpy(base_, Framebuffer, sizeof base_);
  ComposeScreen(out_);
  EXPECT_EQ(DiffScreens(base_, Framebuffer), "") << "compose must not touch the framebuffer";
  DrawLiterally(true, true);
  EXPECT_EQ(DiffScreens(Framebuffer, out_), "");
}

TEST_F(DisplayTest, EachPartOfTheLayerAloneMatchesDrawingIt) {
  std::memcpy(base_, Framebuffer, sizeof base_);
  for (int part = 0; part < 2; ++part) {
    // The reference for the first part was drawn into the framebuffer, so it is put back before
    // the second.
    std::memcpy(Framebuffer, base_, sizeof base_);
    ShowProgressPath(part == 0 ? kPath : nullptr, 5, 9);
    // The marks must come after the path call, because setting a path, even a null one, hides
    // them.
    if (part == 1) ShowProgressMarks(1234567);
    ComposeScreen(out_);
    DrawLiterally(part == 0, part == 1);
    EXPECT_EQ(DiffScreens(Framebuffer, out_), "") << "part " << part;
  }
}

TEST_F(DisplayTest, ANewPathHidesTheMarks) {
  ShowProgressPath(kPath, 5, 9);
  ShowProgressMarks(1234567);
  ShowProgressPath(kPath, 5, 9);
  ComposeScreen(out_);
  DrawLiterally(true, false);
  EXPECT_EQ(DiffScreens(Framebuffer, out_), "");
}

TEST_F(DisplayTest, EndProgressDrawsTheLayerIntoTheFramebufferAndDropsIt) {
  ShowProgressPath(kPath, 5, 9);
  ShowProgressMarks(1234567);
  GreySegment(1, 2);
  // Taken while the layer is open and a grey is still owed; ending the layer must leave just this
  // picture in the framebuffer.
  ComposeScreen(want_);
  EndProgress();
  EXPECT_EQ(DiffScreens(want_, Framebuffer), "");
  // Composing once more must change nothing, now that the layer has been dropped.
  ComposeScreen(out_);
  EXPECT_EQ(DiffScreens(want_, out_), "");
}

TEST_F(DisplayTest, GreysAndTheStatusFillAreOwedUntilTheScreenIsComposed) {
  std::memcpy(base_, Framebuffer, sizeof base_);
  ClearStatusField();
  GreySegment(0, 1);
  GreySegment(2, 3);
  EXPECT_EQ(DiffScreens(base_, Framebuffer), "") << "nothing drawn yet";
  ComposeScreen(out_);
  // The reference follows the order of the requests: the fill first, then the two segments, all in
  // colour 8.
  SetColour(8);
  FillRect(520, 470, 639, 479);
  DrawSegment(0, 1);
  DrawSegment(2, 3);
  EXPECT_EQ(DiffScreens(Framebuffer, out_), "");
}

TEST_F(DisplayTest, RedrawMapLaterLooksLikeDrawMapAndDropsTheLayerAndTheOwedGreys) {
  ShowProgressPath(kPath, 5, 9);
  ShowProgressMarks(1234567);
  GreySegment(0, 1);
  fixture::SetRoute(2, {4, 5});
  // A wrong length that the request for a redraw has to replace at once, before anything is
  // composed.
  RouteSet[1].Len = 999;  // stale
  RedrawMapLater();
  // The lengths and the drawing state are those of a full redraw at once.
  EXPECT_EQ(RouteSet[1].Len, RouteLength(1));
  EXPECT_EQ(RouteSet[2].Len, RouteLength(2));
  EXPECT_EQ(Graphics.Colour, 14);
  EXPECT_EQ(Graphics.FillColour, 8);
  // Composed before DrawMap is called, so that the owed redraw and not the direct one makes this
  // picture.
  ComposeScreen(out_);
  DrawMap();
  EXPECT_EQ(DiffScreens(Framebuffer, out_), "");
}

TEST_F(DisplayTest, ASegmentIsGreyedAgainAfterAFullRedraw) {
  GreySegment(0, 1);
  ComposeScreen(out_);
  RedrawMapLater();
  // The same segment was already greyed once, and that must not make this request count as done.
  GreySegment(0, 1);  // the redraw painted the route over the old grey
  ComposeScreen(out_);
  DrawMap();
  SetColour(8);
  DrawSegment(0, 1);
  EXPECT_EQ(DiffScreens(Framebuffer, out_), "");
}

TEST_F(DisplayTest, TheHostGetsTheComposedScreenWhenItChanged) {
  ShowProgressPath(kPath, 5, 9);
  ShowScreen();
  ComposeScreen(want_);
  EXPECT_EQ(DiffScreens(want_, HeadlessShownScreen()), "");
  // The count is compared with its earlier value and not with a fixed number, since screens may
  // have been shown before.
  const int shown = HeadlessScreensShown();
  ShowScreen();
  EXPECT_EQ(HeadlessScreensShown(), shown) << "nothing changed";
  // A direct write to the framebuffer, without any call to the progress layer, must also count as
  // a change.
  PutPixel(1, 1, 4);
  ShowScreen();
  EXPECT_EQ(HeadlessScreensShown(), shown + 1);
  EXPECT_EQ(HeadlessShownScreen()[1][1], 4);
}

}  // namespace
}  // namespace pelgo
