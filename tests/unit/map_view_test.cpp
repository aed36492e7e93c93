// The map view: the drawing order, the panel of numbers, the lengths it recomputes, and the
// edge cases of the map-to-screen transform.
#include "screen/map_view.h"

#include <gtest/gtest.h>

#include <string>

#include "data/address_map.h"
#include "data/route_set.h"
#include "screen/graphics.h"
#include "screen_fixtures.h"

namespace pelgo {
namespace {

using fixture::PlacePoint;
using fixture::ReadText;
using fixture::ResetMapState;
using fixture::SetRoute;

// The buffer holds 255 characters and the terminator, the longest text FormatNumber gives. The
// result becomes a std::string before the buffer goes away.
std::string Format(int32_t value, int width) {
  char out[256];
  return FormatNumber(value, width, out);
}

// Rows of the panel: Len and Count of route r, in its colour.
std::string LenText(int r) {
  // Five characters of eight pixels fill x 520 to 559, so the Count field begins right after them
  // at 560. Route 3, for example, is read at y 48.
  return ReadText(Framebuffer, 520, 16 * r, 5, RouteSet[r].Colour);
}
std::string CountText(int r) {
  return ReadText(Framebuffer, 560, 16 * r, 5, RouteSet[r].Colour);
}

// The width is a minimum: 123456 in a field of 5 keeps its six digits, and a width of zero or less
// adds no spaces. The smallest 32-bit value is included because its sign cannot be flipped within
// 32 bits.
TEST(FormatNumber, RightAlignsWithoutEverCutting) {
  struct Case {
    int32_t value;
    int width;
    std::string want;
  } cases[] = {
      {-5, 5, "   -5"},
      {0, 5, "    0"},
      {123456, 5, "123456"},
      {-12345, 5, "-12345"},
      {22, 6, "    22"},
      {32767, 5, "32767"},
      {2147483647, 10, "2147483647"},
      {-2147483647 - 1, 10, "-2147483648"},
      {7, 0, "7"},
      {7, -3, "7"},
      {-1, 1, "-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.value, c.width), c.want) << c.value;
}

TEST(FormatNumber, TextIsCappedAt255Characters) {
  // 253 spaces and two digits make 255; a width of 1000 gives the same text. The last case has 11
  // characters of number, hence 244 spaces.
  EXPECT_EQ(Format(42, 255), std::string(253, ' ') + "42");
  EXPECT_EQ(Format(42, 1000), std::string(253, ' ') + "42");
  EXPECT_EQ(Format(-2147483647 - 1, 400), std::string(244, ' ') + "-2147483648");
}

class MapView : public ::testing::Test {
 protected:
  // Points, distances and routes are shared by all tests, so each starts from a reset.
  void SetUp() override { ResetMapState(); }
};

TEST_F(MapView, EmptyRoutesShowZeroLengthAndCount) {
  PlacePoint(0, 300, 250);
  DrawMap();
  for (int r = 1; r <= 3; ++r) {  // route 4 is black: checked on its own
    EXPECT_EQ(LenText(r), "    0") << r;
    EXPECT_EQ(CountText(r), "    0") << r;
    EXPECT_EQ(RouteSet[r].Len, 0);
  }
  // The field at y 100 adds up the route lengths, and the one at y 130 adds up the arrivals at all
  // addresses.
  EXPECT_EQ(ReadText(Framebuffer, 520, 100, 5, 14), "    0");
  EXPECT_EQ(ReadText(Framebuffer, 520, 130, 6, 14), "     0");
}

TEST_F(MapView, TheScreenIsDarkGreyWithTheDepotMarkedInYellow) {
  // Fills the screen with another colour first, so the dark grey found below must come from
  // DrawMap.
  std::memset(Framebuffer, 5, sizeof Framebuffer);
  PlacePoint(0, 300, 250);  // screen (300, 250)
  // Puts the addresses together at screen row 500 - 30 = 470, away from the depot, so that no dot
  // covers the marker.
  for (int i = 1; i <= kAddressCount; ++i) PlacePoint(i, 10, 30);
  DrawMap();
  EXPECT_EQ(fixture::Picture(Framebuffer, 298, 248, 5, 5, 14),
            ".....\n"
            "..#..\n"
            ".###.\n"
            "..#..\n"
            ".....\n");
  EXPECT_EQ(Framebuffer[470][10], 15);  // every address's dot
  EXPECT_EQ(Framebuffer[0][0], 8);
  EXPECT_EQ(Framebuffer[479][639], 8);
  EXPECT_EQ(Framebuffer[475][600], 8);  // the status field is left dark grey
}

// The marker is drawn before the dots: its centre takes the dot's white while its arms stay
// yellow.
TEST_F(MapView, AnAddressAtTheDepotCoversTheMarkerCentre) {
  PlacePoint(0, 300, 250);
  PlacePoint(1, 300, 250);
  DrawMap();
  EXPECT_EQ(Framebuffer[250][300], 15);
  EXPECT_EQ(Framebuffer[250][299], 14);
  EXPECT_EQ(Framebuffer[249][300], 14);
}

TEST_F(MapView, FirstLegStartsAtTheDepot) {
  PlacePoint(0, 100, 100);
  PlacePoint(1, 200, 100);
  PlacePoint(2, 200, 150);
  ComputeDistances();
  SetRoute(1, {1, 2});
  DrawMap();
  for (int x = 100; x < 200; ++x) EXPECT_EQ(Framebuffer[400][x], 12) << x;  // over the marker
  // Address 2 is at screen row 350, where its own dot lies, so the check of the line starts at
  // 351.
  for (int y = 351; y < 400; ++y) EXPECT_EQ(Framebuffer[y][200], 12) << y;
  EXPECT_EQ(Framebuffer[400][200], 15);
  EXPECT_EQ(Framebuffer[401][100], 14);
  EXPECT_EQ(RouteSet[1].Len, 150);
  EXPECT_EQ(LenText(1), "  150");
  EXPECT_EQ(CountText(1), "    2");
}

TEST_F(MapView, LegsOfThreeFourAndFiveArriveAtTwentyTwo) {
  // Lengths come from the distance table, not from the coordinates.
  PlacePoint(0, 50, 300);
  PlacePoint(1, 60, 300);
  PlacePoint(2, 70, 300);
  PlacePoint(3, 80, 300);
  // Distances are read as [from][to] in the order of travel. The coordinates would give three legs
  // of 10, so a length of 12 can only come from these entries.
  DistanceTable[0][1] = 3;
  DistanceTable[1][2] = 4;
  DistanceTable[2][3] = 5;
  SetRoute(2, {1, 2, 3});
  DrawMap();
  EXPECT_EQ(RouteSet[2].Len, 12);
  EXPECT_EQ(LenText(2), "   12");
  EXPECT_EQ(CountText(2), "    3");
  EXPECT_EQ(ReadText(Framebuffer, 520, 100, 5, 14), "   12");
  // The addresses are reached at 3, 3 + 4 = 7 and 7 + 5 = 12, and 3 + 7 + 12 is 22. The length
  // stops at the last address; no leg back to the depot is added.
  EXPECT_EQ(ReadText(Framebuffer, 520, 130, 6, 14), "    22");
}

TEST_F(MapView, LengthsWrapAtSixteenBitsWhileTotalArrivalDoesNot) {
  for (int i = 1; i <= 4; ++i) PlacePoint(i, 40 + 10 * i, 300);
  DistanceTable[0][1] = 20000;
  DistanceTable[0][2] = 20000;
  DistanceTable[0][3] = 30000;
  DistanceTable[3][4] = 30000;
  SetRoute(1, {1});
  SetRoute(2, {2});
  SetRoute(3, {3, 4});
  DrawMap();
  // 30000 + 30000 is 60000, and less 65536 that is -5536.
  EXPECT_EQ(RouteSet[3].Len, -5536);
  EXPECT_EQ(ReadText(Framebuffer, 520, 48, 5, 9), "-5536");
  // 20000 + 20000 - 5536 in 16 bits, six characters in a field of five; the arrivals
  // 20000 + 20000 + 30000 - 5536 in 32 bits.
  EXPECT_EQ(ReadText(Framebuffer, 520, 100, 6, 14), "-31072");
  EXPECT_EQ(ReadText(Framebuffer, 520, 130, 6, 14), " 64464");
}

TEST_F(MapView, RouteFourIsBlackAndLaterRoutesCoverEarlierOnes) {
  PlacePoint(0, 100, 300);
  PlacePoint(1, 300, 300);
  PlacePoint(2, 200, 300);
  PlacePoint(3, 300, 200);
  ComputeDistances();
  SetRoute(1, {1});  // depot to x 300
  SetRoute(2, {2});  // depot to x 200, over route 1
  SetRoute(4, {3});  // depot diagonally down to (300, 300)
  DrawMap();
  // At x 150 the lines of routes 1 and 2 overlap and the later one shows; at x 250 only route 1
  // passes.
  EXPECT_EQ(Framebuffer[200][150], 6);
  EXPECT_EQ(Framebuffer[200][250], 12);
  EXPECT_EQ(Framebuffer[300][300], 15);  // the dot lies on top
  // The line runs from screen (100, 200) to (300, 300), so its middle is (200, 250).
  EXPECT_EQ(Framebuffer[250][200], 0);   // the middle of route 4's diagonal
  // ComputeDistances adds the horizontal and vertical parts: 200 + 100, not the length of the
  // diagonal.
  EXPECT_EQ(LenText(4), "  300");
  EXPECT_EQ(CountText(4), "    1");
}

TEST_F(MapView, LinesToPointsOffTheScreenAreDrawnToTheEdge) {
  PlacePoint(0, 100, 250);
  PlacePoint(1, 100, -5000);  // screen y 5500
  ComputeDistances();
  SetRoute(1, {1});
  DrawMap();
  for (int y = 251; y < kScreenHeight; ++y) ASSERT_EQ(Framebuffer[y][100], 12) << y;
  EXPECT_EQ(RouteSet[1].Len, 5250);
}

TEST(ScreenTransform, FlipsYInSixteenBitArithmetic) {
  // The row is 500 - y kept to 16 bits. For y = -32467 and its neighbours that passes the top of
  // the range: -32468 gives 32968, which less 65536 is -32568. The column is the x coordinate
  // unchanged.
  const struct {
    int16_t y;
    int want;
  } cases[] = {
      {20, 480},        {500, 0},         {0, 500},        {-32267, 32767},
      {-32268, -32768}, {-32468, -32568}, {32767, -32267},
  };
  for (const auto& c : cases) EXPECT_EQ(ScreenY(c.y), c.want) << c.y;
  EXPECT_EQ(ScreenX(-32768), -32768);
}

TEST_F(MapView, ALegWhoseScreenRowWrapsIsDrawnTowardsTheWrappedRow) {
  PlacePoint(0, 300, 200);     // screen row 300
  PlacePoint(1, 300, -32468);  // screen row 32968, which wraps to -32568
  ComputeDistances();
  SetRoute(1, {1});
  DrawMap();
  // The wrapped row is far above the screen, so the line runs up from the depot although the
  // address lies below it. Row 301 is left out of the second loop because the marker's lower arm
  // is there.
  for (int y = 0; y < 300; ++y) ASSERT_EQ(Framebuffer[y][300], 12) << y;
  for (int y = 302; y < kScreenHeight; ++y)
    ASSERT_EQ(Framebuffer[y][300], 8) << y;  // below the marker
}

TEST_F(MapView, LeavesYellowDrawingAndDarkGreyFillWithLengthsRecomputed) {
  PlacePoint(0, 10, 100);
  PlacePoint(1, 20, 110);
  ComputeDistances();
  SetRoute(3, {1});
  // Route 1 is empty and still has to have its old length replaced, by 0.
  RouteSet[1].Len = 999;  // stale
  RouteSet[3].Len = 5;
  DrawMap();
  EXPECT_EQ(Graphics.Colour, 14);
  EXPECT_EQ(Graphics.FillColour, 8);
  EXPECT_EQ(RouteSet[1].Len, 0);
  EXPECT_EQ(RouteSet[3].Len, 20);
}

TEST_F(MapView, OutOfRangeCountsAndIdsAreSteppedOver) {
  PlacePoint(0, 100, 100);
  PlacePoint(1, 150, 100);
  ComputeDistances();
  SetRoute(1, {1});
  // The panel shows the count as stored, but the walk along the route ends at kMaxPosition.
  RouteSet[2].Count = 500;
  // Address 1 and the depot alternate, so each leg between valid points is 50 long.
  for (int p = 1; p <= kMaxPosition; ++p) RouteSet[2].Points[p] = p % 2 ? 1 : 0;
  RouteSet[2].Points[7] = 999;
  RouteSet[2].Points[8] = -3;
  // A negative count is shown as it is and gives a route without legs, so its length is 0.
  RouteSet[3].Count = -4;
  DrawMap();
  EXPECT_EQ(CountText(2), "  500");
  EXPECT_EQ(CountText(3), "   -4");
  EXPECT_EQ(RouteSet[3].Len, 0);
  // 120 positions, of which the legs into and out of 7 and 8 (three) are skipped: 117 * 50.
  EXPECT_EQ(RouteSet[2].Len, 117 * 50);
}

}  // namespace
}  // namespace pelgo
