// Editing sessions typed into the scripted runner: the saved routes and the cursor on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "png_file.h"
#include "process_util.h"

namespace pelgo_test {
namespace {

// A plain model of the editing keys, written from what the user guide promises.
struct Model {
  Routes routes;
  // Routes and positions count from 1. The cursor is 0 just when the current route is empty.
  int route = 1;
  int cursor = 1;

  void Key(char k) {
    std::vector<int>& cur = routes[route];
    int n = static_cast<int>(cur.size());
    if (k >= '1' && k <= '4') {
      route = k - '0';
      cursor = 1;
    } else if (k == ',') {
      if (cursor > 1) --cursor;
    } else if (k == '.') {
      if (cursor < n) ++cursor;
    } else if (k == 'd' && n > 0) {
      // The address under the cursor goes to the end and the cursor stays: 5 17 3 with the cursor
      // at 1 becomes 17 3 5.
      int a = cur[cursor - 1];
      cur.erase(cur.begin() + cursor - 1);
      cur.push_back(a);
    } else if (k == 'i' && n > 0) {
      // The last address is put in at the cursor: 5 17 3 with the cursor at 2 becomes 5 3 17.
      int a = cur.back();
      cur.pop_back();
      cur.insert(cur.begin() + cursor - 1, a);
    } else if (std::string("!@#$").find(k) != std::string::npos && n > 0) {
      // The index in the string gives the route, so # at index 2 means route 3. If that is the
      // current route, the address just moves to its end.
      int target = static_cast<int>(std::string("!@#$").find(k)) + 1;
      int a = cur[cursor - 1];
      cur.erase(cur.begin() + cursor - 1);
      routes[target].push_back(a);
    }
    // Taking away the last address pulls the cursor back by one, and selecting an empty route
    // turns the 1 set above into 0.
    cursor = std::min(cursor, static_cast<int>(routes[route].size()));
  }
};

MapPoints Map;

class EditorSession : public ::testing::Test {
 protected:
  // Each test writes its own pelgo.in before calling Run.
  void SetUp() override {
    WriteFile(dir_ / "pelgo.dat", ReadFile(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.dat"));
    Map = ParseMapFile(ReadFile(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.dat"));
  }
  ChildResult Run(const std::string& keys) {
    return RunChild(PELGO_HEADLESS_BIN,
                    {dir_.path(), {"--keys", keys, "--snapshots", (dir_ / "shots").string()}});
  }
  // The yellow cursor circle of radius 3 around the point's screen position.
  void ExpectCursorOn(int snapshot, int point) {
    char name[32];
    std::snprintf(name, sizeof name, "key-%04d.png", snapshot);
    Png shot = ReadPng(dir_ / "shots" / name);
    ASSERT_TRUE(shot.ok && shot.width == 640 && shot.height == 480) << name;
    // Map y grows upwards and screen rows downwards: y 262 is row 238.
    int x = Map[point].x, y = 500 - Map[point].y;
    for (auto [dx, dy] : {std::pair{3, 0}, {-3, 0}, {0, 3}, {0, -3}}) {
      EXPECT_EQ(shot.Rgb(x + dx, y + dy), 0xFFFF55u)
          << name << ": no cursor at point " << point << " offset " << dx << "," << dy;
    }
  }
  TempDir dir_;
};

TEST_F(EditorSession, SavedRoutesFollowTheKeysByteForByte) {
  std::string routes_in = ReadFile(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.in");
  WriteFile(dir_ / "pelgo.in", routes_in);
  // The # is pressed on route 3 and the $ on route 4, so moves to the same route are covered; !
  // and @ move to another route.
  const std::string keys = "2..d,i3.#..!4$1.d.i@2,,,d..i";
  Model model{ParseRouteFile(routes_in)};
  for (char k : keys) model.Key(k);

  ChildResult run = Run(keys);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), FormatRouteFile(model.routes));
  EXPECT_EQ(ReadFile(dir_ / "pelgo.in"), routes_in);
}

TEST_F(EditorSession, CursorCircleFollowsCommaAndDotAndMarksDepotOnEmptyRoute) {
  Routes routes;
  routes[1] = {5, 17, 3};
  routes[2] = {9, 40, 77, 2};
  routes[4] = {120};  // route 3 stays empty
  WriteFile(dir_ / "pelgo.in", FormatRouteFile(routes));
  // Snapshot 1 shows the state before any key and snapshot k + 1 the state after key k, so five
  // keys give the six checked below.
  ChildResult run = Run("2..,3");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ExpectCursorOn(1, 5);   // start: route 1, first address
  ExpectCursorOn(2, 9);   // after "2"
  ExpectCursorOn(3, 40);  // after "."
  ExpectCursorOn(4, 77);  // after "."
  ExpectCursorOn(5, 40);  // after ","
  ExpectCursorOn(6, 0);   // after "3": the empty route's cursor marks the depot
}

}  // namespace
}  // namespace pelgo_test
