// The editor's commands on the route set and the cursor.
#include "editor/editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/route_set.h"

namespace pelgo {
namespace {

// Zeroes the whole point array first, so slot 0, which stands for the depot, is 0 and nothing of
// an earlier route is left beyond Count. The given points then go to positions 1 and up: {7, 8}
// gives Points[1] = 7, Points[2] = 8 and Count = 2. Nothing checks the size, so callers must pass
// at most kMaxPosition points.
void SetRoute(int r, const std::vector<int>& points) {
  Route& route = RouteSet[r];
  std::memset(route.Points, 0, sizeof route.Points);
  route.Count = static_cast<int16_t>(points.size());
  for (size_t j = 0; j < points.size(); ++j) route.Points[j + 1] = static_cast<PointId>(points[j]);
}

// Copies positions 1 to Count and leaves slot 0 out, so a test that cares about the depot slot has
// to look at Points[0] itself. A Count of 0 gives an empty vector.
std::vector<int> RoutePoints(int r) {
  const Route& route = RouteSet[r];
  return std::vector<int>(route.Points + 1, route.Points + 1 + route.Count);
}

// Leaves EditorCursor as the last test had it, which is why each test sets the cursor itself after
// filling its routes.
void ClearRoutes() {
  for (int r = 1; r <= kRouteCount; ++r) SetRoute(r, {});
}

// What the loop does before each key: the cursor never lies beyond the route.
void LowerCursor() {
  const Route& route = RouteSet[EditorCursor.CurrentRoute];
  // This can only lower the cursor. A cursor of 0 on a route that has addresses stays 0, so
  // raising it to 1 is up to ApplyKey.
  if (EditorCursor.CursorPosition > route.Count) EditorCursor.CursorPosition = route.Count;
}

// Lowers the cursor before each key as the loop does, and once more after the last, so that a test
// reads a settled position. Going through unsigned char hands "\xff" over as 255 and not as a
// negative number, and walking the string by its length lets a zero byte through as a key.
void Type(const std::string& keys) {
  for (unsigned char key : keys) {
    LowerCursor();
    ApplyKey(key);
  }
  LowerCursor();
}

// Routes given as strings of single-letter addresses a=1, b=2, ...
struct CommandCase {
  const char* name;
  const char* route1;
  // Position counted from 1 at which the keys start; 0 goes with an empty route.
  int cursor;
  const char* keys;
  const char* expected1;
  int expected_cursor;
};

// Turns "bcda" into {2, 3, 4, 1}, and "" into an empty route.
std::vector<int> Letters(const char* s) {
  std::vector<int> v;
  for (; *s; ++s) v.push_back(*s - 'a' + 1);
  return v;
}

class EditorCommand : public ::testing::TestWithParam<CommandCase> {};

// Runs one row of the table on route 1 with the other routes empty. The last check demands that
// route 1 is still selected, so a row cannot hold keys that move to another route.
TEST_P(EditorCommand, ReordersRouteAndMovesCursor) {
  const CommandCase& c = GetParam();
  ClearRoutes();
  SetRoute(1, Letters(c.route1));
  EditorCursor = {1, static_cast<int16_t>(c.cursor)};
  Type(c.keys);
  EXPECT_EQ(RoutePoints(1), Letters(c.expected1));
  EXPECT_EQ(EditorCursor.CursorPosition, c.expected_cursor);
  EXPECT_EQ(EditorCursor.CurrentRoute, 1);
}

// In SendSecondToEnd, d takes b out of position 2, moves c and d down one and puts b last, giving
// "acdb"; the cursor keeps its number and now stands on c. CursorMovesBothWays goes 1, 2, 3, 4 and
// back to 3. The capitals among the unbound keys show that the commands depend on case. The names
// become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, EditorCommand,
    ::testing::Values(CommandCase{"SendFirstToEnd", "abcd", 1, "d", "bcda", 1},
                      CommandCase{"SendSecondToEnd", "abcd", 2, "d", "acdb", 2},
                      CommandCase{"SendLastChangesNothing", "abcd", 4, "d", "abcd", 4},
                      CommandCase{"BringLastToFirst", "abcd", 1, "i", "dabc", 1},
                      CommandCase{"BringLastToSecond", "abcd", 2, "i", "adbc", 2},
                      CommandCase{"BringLastToLastChangesNothing", "abcd", 4, "i", "abcd", 4},
                      CommandCase{"SendThenBringRestores", "abcd", 2, "di", "abcd", 2},
                      CommandCase{"SelfTransferActsAsSend", "abcd", 2, "!", "acdb", 2},
                      CommandCase{"CommaStopsAtFirst", "abcd", 1, ",", "abcd", 1},
                      CommandCase{"DotStopsAtLast", "abcd", 4, ".", "abcd", 4},
                      CommandCase{"CursorMovesBothWays", "abcd", 1, "...,", "abcd", 3},
                      CommandCase{"DigitOfCurrentRouteResetsCursor", "abcd", 3, "1", "abcd", 1},
                      CommandCase{"UnboundKeysChangeNothing", "abcd", 2, "IDOxq\x1b\x7f\xff",
                                  "abcd", 2},
                      CommandCase{"EmptyRouteIgnoresMoves", "", 0, ",.id!", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorTransfer, MovesAddressUnderCursorToTargetRoute) {
  ClearRoutes();
  SetRoute(1, Letters("abc"));
  SetRoute(3, Letters("xy"));
  EditorCursor = {1, 2};
  Type("#");
  EXPECT_EQ(RoutePoints(1), Letters("ac"));
  EXPECT_EQ(RoutePoints(3), Letters("xyb"));
  EXPECT_EQ(EditorCursor.CursorPosition, 2);  // now on c
}

// After "@" route 1 has one address left, and the lowering at the end of Type brings the cursor
// from 2 to 1. "$" then takes that address too, and the same step brings it to 0.
TEST(EditorTransfer, LastAddressLeavesCursorOnNewLastOrDepot) {
  ClearRoutes();
  SetRoute(1, Letters("ab"));
  EditorCursor = {1, 2};
  Type("@");
  EXPECT_EQ(RoutePoints(1), Letters("a"));
  EXPECT_EQ(EditorCursor.CursorPosition, 1);
  Type("$");
  EXPECT_EQ(RoutePoints(1), Letters(""));
  EXPECT_EQ(EditorCursor.CursorPosition, 0);  // the depot
  EXPECT_EQ(RoutePoints(2), Letters("b"));
  EXPECT_EQ(RoutePoints(4), Letters("a"));
}

// With the cursor at 0 a transfer that did not look at Count would pick up the depot slot. All
// four targets are tried, and the last check sees that the slot itself was not written.
TEST(EditorTransfer, FromEmptyRouteChangesNothing) {
  ClearRoutes();
  SetRoute(2, Letters("ab"));
  EditorCursor = {1, 0};
  Type("!@#$");
  EXPECT_EQ(RoutePoints(1), Letters(""));
  EXPECT_EQ(RoutePoints(2), Letters("ab"));
  EXPECT_EQ(RouteSet[1].Points[0], 0);
}

// A refused transfer has to leave the source alone as well, or the address would be lost from both
// routes.
TEST(EditorTransfer, IntoFullRouteChangesNothing) {
  ClearRoutes();
  std::vector<int> full(kMaxPosition);
  for (int i = 0; i < kMaxPosition; ++i) full[i] = i + 1;
  SetRoute(2, full);
  SetRoute(1, {7, 8});
  EditorCursor = {1, 1};
  Type("@");
  EXPECT_EQ(RoutePoints(1), (std::vector<int>{7, 8}));
  EXPECT_EQ(RoutePoints(2), full);
}

TEST(EditorFullRoute, ReordersWithoutTouchingAnythingBeyondIt) {
  ClearRoutes();
  std::vector<int> full(kMaxPosition);
  for (int i = 0; i < kMaxPosition; ++i) full[i] = i + 1;
  SetRoute(1, full);
  SetRoute(2, {99});
  // RouteSet[2] follows route 1 in the array, so a shift that ran past the end of the full route
  // would show up here. The whole record is compared, including the fields RoutePoints does not
  // return.
  Route before2 = RouteSet[2];
  EditorCursor = {1, 5};
  Type("d");
  std::vector<int> expected = full;
  // Position 5 is index 4, so this rotation moves that one address to the end and the later ones
  // down by one, just as "d" should.
  std::rotate(expected.begin() + 4, expected.begin() + 5, expected.end());
  EXPECT_EQ(RoutePoints(1), expected);
  Type("i");
  EXPECT_EQ(RoutePoints(1), full);
  // The target is the route itself and it is full, yet this must act as a send and not be refused
  // as a transfer into a full route.
  Type("!");
  EXPECT_EQ(RoutePoints(1), expected);
  EXPECT_EQ(RouteSet[1].Points[0], 0);
  EXPECT_EQ(0, std::memcmp(&RouteSet[2], &before2, sizeof before2));
}

// The strings are built with an explicit length of 2, since a plain literal would end at its
// leading zero byte and type nothing.
TEST(EditorKeys, ExtendedKeyIsTwoKeysToTheEditor) {
  ClearRoutes();
  SetRoute(1, Letters("abcd"));
  EditorCursor = {1, 2};
  // 0 then the scan code of F3 (61) is nothing; 0 then 52 is the digit "4".
  Type(std::string("\0\x3d", 2));
  EXPECT_EQ(EditorCursor.CurrentRoute, 1);
  EXPECT_EQ(EditorCursor.CursorPosition, 2);
  Type(std::string("\0\x34", 2));
  EXPECT_EQ(EditorCursor.CurrentRoute, 4);
}

// Long random key sequences keep every count in range, the cursor within its route, and the
// addresses of the four routes together unchanged.
TEST(EditorProperty, RandomKeysKeepRouteSetInvariants) {
  const std::string bound = "1234,.id!@#$";
  // The fixed seed repeats the same sequence on the next run, so a failure can be reproduced.
  std::mt19937 rng(20261222);
  for (int round = 0; round < 200; ++round) {
    ClearRoutes();
    std::vector<int> all;
    for (int r = 1; r <= kRouteCount; ++r) {
      // Every seventh round allows routes of up to 120 addresses, so that full or nearly full
      // targets come up; the short routes of the other rounds make empty ones likely.
      int count = std::uniform_int_distribution<int>(0, round % 7 == 0 ? 120 : 12)(rng);
      std::vector<int> pts(count);
      for (int& p : pts) p = std::uniform_int_distribution<int>(0, 120)(rng);  // repeats, depot
      SetRoute(r, pts);
      all.insert(all.end(), pts.begin(), pts.end());
    }
    std::sort(all.begin(), all.end());
    // Route 1 may have come out empty; the first LowerCursor then brings this 1 down to 0.
    EditorCursor = {1, 1};
    for (int step = 0; step < 300; ++step) {
      // Picks 0 to 10 take one of the eleven bound keys; 11 to 15 take any byte at all, which may
      // happen to be a bound key too.
      int pick = std::uniform_int_distribution<int>(0, 15)(rng);
      uint8_t key = pick < static_cast<int>(bound.size())
                        ? static_cast<uint8_t>(bound[pick])
                        : static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
      // Keeps "o" out of the sequence; "x" is one of the keys the table above shows to change
      // nothing.
      if (key == 'o') key = 'x';
      LowerCursor();
      ApplyKey(key);
      LowerCursor();
      std::vector<int> now;
      for (int r = 1; r <= kRouteCount; ++r) {
        ASSERT_GE(RouteSet[r].Count, 0);
        ASSERT_LE(RouteSet[r].Count, kMaxPosition);
        ASSERT_EQ(RouteSet[r].Points[0], 0);
        std::vector<int> pts = RoutePoints(r);
        now.insert(now.end(), pts.begin(), pts.end());
      }
      std::sort(now.begin(), now.end());
      // Both lists are sorted, so order and route do not matter but repeats do: an address lost or
      // doubled makes them differ.
      ASSERT_EQ(now, all) << "after key " << int(key);
      const Route& cur = RouteSet[EditorCursor.CurrentRoute];
      ASSERT_GE(EditorCursor.CurrentRoute, 1);
      ASSERT_LE(EditorCursor.CurrentRoute, 4);
      // LowerCursor cannot raise the cursor, so this lower bound tests ApplyKey: a digit that
      // leads from an empty route to one with addresses has to bring the cursor from 0 to 1.
      ASSERT_GE(EditorCursor.CursorPosition, cur.Count == 0 ? 0 : 1);
      ASSERT_LE(EditorCursor.CursorPosition, cur.Count);
    }
  }
}

}  // namespace
}  // namespace pelgo
