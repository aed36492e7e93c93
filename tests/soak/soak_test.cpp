// A long scripted editing session driven in-process the way RunEditor drives it (redraw,
// label, cursor, one key, command), with random keys: every bound key, unbound codes, and "o"
// runs stopped at random steps. The editor invariants are checked after every redraw, the
// saved "pelgo.out" against the routes in memory, and memory use must stay flat.
// PELGO_SOAK_KEYS=N sets the number of keys of each session (a short run by default).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "data/address_map.h"
#include "data/route_set.h"
#include "editor/editor.h"
#include "exit_trap.h"
#include "optimiser/search.h"
#include "platform/headless.h"
#include "process_util.h"
#include "screen/graphics.h"
#include "screen/map_view.h"

namespace pelgo {
namespace {

namespace fs = std::filesystem;

using pelgo_test::kReturned;
using pelgo_test::ReadFile;
using pelgo_test::RunTrapped;

void Load() {
  LoadAddressMap();
  ComputeDistances();
  InitColours();
  LoadRoutes();
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

int SessionKeys() {
  const char* keys = getenv("PELGO_SOAK_KEYS");
  return keys != nullptr ? atoi(keys) : 10000;
}

// Length of route r in 32 bits, from the table (no wrap-around).
int32_t Length32(int r) {
  int32_t len = 0;
  for (int j = 1; j <= RouteSet[r].Count; ++j) {
    len += DistanceTable[RouteSet[r].Points[j - 1]][RouteSet[r].Points[j]];
  }
  return len;
}

// How often each point stands in the four routes together.
struct Holdings {
  int Times[kPointCount];
  bool operator==(const Holdings&) const = default;
};

Holdings HoldingsNow() {
  Holdings h{};
  for (int r = 1; r <= kRouteCount; ++r) {
    for (int j = 1; j <= RouteSet[r].Count; ++j) ++h.Times[RouteSet[r].Points[j]];
  }
  return h;
}

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pelgo-soak-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    old_dir_ = fs::current_path();
    fs::current_path(dir_);
    fs::copy_file(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.dat", dir_ / "pelgo.dat");
  }
  void TearDown() override {
    CloseGraphics();
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
    HeadlessReset();
  }

  // Loads the routes, runs `keys` random keys, checking after every redraw, then saves.
  void Session(const std::string& routes, int keys, uint32_t seed) {
    std::ofstream(dir_ / "pelgo.in", std::ios::binary) << routes;
    ASSERT_EQ(RunTrapped(Load).Status, kReturned);
    const Holdings start = HoldingsNow();
    OpenGraphics();
    EditorCursor = {1, 1};

    std::mt19937 random(seed);
    const char bound[] = "1234,.di!@#$";
    long rss_after_warm_up = 0;
    int runs = 0, stopped = 0, improved = 0;
    for (int n = 0; n < keys; ++n) {
      if (n == keys / 10) rss_after_warm_up = ResidentBytes();
      // One pass of the editor loop.
      DrawMap();
      SetColour(14);
      DrawText(520, 470, "edit");
      Route& current = RouteSet[EditorCursor.CurrentRoute];
      if (EditorCursor.CursorPosition > current.Count) EditorCursor.CursorPosition = current.Count;
      ASSERT_NO_FATAL_FAILURE(CheckInvariants(start, n));

      uint8_t key;
      uint32_t pick = random() % 100;
      if (pick < 5) {
        key = 'o';
      } else if (pick < 75) {
        key = static_cast<uint8_t>(bound[random() % (sizeof bound - 1)]);
      } else {
        key = static_cast<uint8_t>(random() % 256);
      }
      int16_t route = EditorCursor.CurrentRoute;
      int16_t count = RouteSet[route].Count;
      int32_t length = Length32(route);
      int32_t stop_step = 1 + static_cast<int32_t>(random() % 3000);
      if (key == 'o') {
        // The run sees a key waiting from a random step on, and stops there.
        char script[32];
        snprintf(script, sizeof script, "{step=%d}x", stop_step);
        ASSERT_TRUE(HeadlessSetKeys(script, nullptr, 0));
        ++runs;
      }
      ApplyKey(key);
      if (key == 'o') {
        ASSERT_LE(SearchState.NodeCount, stop_step) << "the run went on after the key, key " << n;
        stopped += SearchState.NodeCount == stop_step;
        ASSERT_EQ(EditorCursor.CurrentRoute, route) << "key " << n;
        ASSERT_EQ(EditorCursor.CursorPosition, 1) << "key " << n;
        ASSERT_EQ(RouteSet[route].Count, count) << "key " << n;
        ASSERT_LE(Length32(route), length) << "the run made route " << route << " longer";
        improved += Length32(route) < length;
      }
    }
    long rss_at_end = ResidentBytes();
    // The session must have exercised what it is for: runs stopped by a key, and shorter orders.
    EXPECT_GT(stopped, 0) << runs << " runs";
    EXPECT_GT(improved, 0) << runs << " runs";
    EXPECT_LE(rss_at_end - rss_after_warm_up, 1L << 20)
        << "resident memory grew from " << rss_after_warm_up << " to " << rss_at_end;

    CloseGraphics();
    ASSERT_EQ(RunTrapped(SaveRoutes).Status, kReturned);
    std::string want;
    for (int r = 1; r <= kRouteCount; ++r) {
      want += std::to_string(RouteSet[r].Count) + "\r\n";
      for (int j = 1; j <= RouteSet[r].Count; ++j) {
        want += std::to_string(RouteSet[r].Points[j]) + "\r\n";
      }
    }
    EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), want);
  }

  static void CheckInvariants(const Holdings& start, int n) {
    ASSERT_GE(EditorCursor.CurrentRoute, 1) << "key " << n;
    ASSERT_LE(EditorCursor.CurrentRoute, kRouteCount) << "key " << n;
    for (int r = 1; r <= kRouteCount; ++r) {
      const Route& route = RouteSet[r];
      ASSERT_GE(route.Count, 0) << "route " << r << ", key " << n;
      ASSERT_LE(route.Count, kMaxPosition) << "route " << r << ", key " << n;
      ASSERT_EQ(route.Points[0], 0) << "route " << r << ", key " << n;
      ASSERT_EQ(route.Len, static_cast<int16_t>(Length32(r))) << "route " << r << ", key " << n;
    }
    const Route& current = RouteSet[EditorCursor.CurrentRoute];
    ASSERT_GE(EditorCursor.CursorPosition, current.Count == 0 ? 0 : 1) << "key " << n;
    ASSERT_LE(EditorCursor.CursorPosition, current.Count) << "key " << n;
    ASSERT_TRUE(HoldingsNow() == start) << "the routes lost or gained an address at key " << n;
  }

  fs::path dir_, old_dir_;
};

TEST_F(SoakTest, SampleRoutes) {
  std::string routes = ReadFile(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.in");
  Session(routes, SessionKeys(), 1);
}

// Every address in route 1: the full-route cases ("i", "d", transfers into a full route).
TEST_F(SoakTest, AllAddressesInOneRoute) {
  std::string routes = "120\r\n";
  for (int p = 1; p <= kAddressCount; ++p) routes += std::to_string(p) + "\r\n";
  routes += "0\r\n0\r\n0\r\n";
  Session(routes, SessionKeys(), 2);
}

}  // namespace
}  // namespace pelgo
