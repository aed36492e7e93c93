// The map and route files, the distance table and the save, in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "data/address_map.h"
#include "data/route_set.h"
#include "data/text_file.h"
#include "exit_trap.h"
#include "failure/failure.h"
#include "platform/headless.h"

namespace pelgo {
namespace {

namespace fs = std::filesystem;

// Runs the map loader, the distance table, the route loader and the save on real files. Each test
// gets a fresh temporary directory and makes it the current one, because the loaders and the save
// take no path and work on fixed relative names. A test puts bytes into a file, calls one loader,
// then compares the global tables AddressMap, DistanceTable and RouteSet, with failures arriving
// in the global IoResult. Those globals outlive a test, so SetUp zeroes them. The later tests look
// at how a file is replaced at its close and at how a bad index or count ends the program.
class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/pelgo-data-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    // The current directory belongs to the whole process, so the old one is kept for TearDown to
    // go back to.
    old_dir_ = fs::current_path();
    fs::current_path(dir_);
    IoResult = 0;
    memset(&AddressMap, 0, sizeof AddressMap);
    memset(DistanceTable, 0, sizeof DistanceTable);
    memset(RouteSet, 0, sizeof RouteSet);
  }
  void TearDown() override {
    IoResult = 0;
    // Leaves the directory before deleting it; otherwise the process would be left standing in a
    // directory that no longer exists.
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }

  static void Put(const char* name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so a loader called next sees all the bytes. Binary mode keeps CR, LF and Ctrl-Z as given.
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string Get(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // A directory iterator gives its entries in no particular order, so they are sorted before
    // tests compare them with a list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Positions in a route count from 1: {5, 17} gives Count 2, Points[1] = 5 and Points[2] = 17.
  // Slot 0, the slots after the last point and Len are left as they were.
  static void SetRoute(int r, std::vector<PointId> points) {
    RouteSet[r].Count = static_cast<int16_t>(points.size());
    for (size_t j = 0; j < points.size(); ++j) RouteSet[r].Points[j + 1] = points[j];
  }

  fs::path dir_, old_dir_;
};

std::string MapFile(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& r : records) text += r + "\r\n";
  return text;
}

TEST_F(DataFilesTest, MapRecordsInAnyOrderWithTextAfterTheThirdNumber) {
  std::vector<std::string> records;
  for (int p = 120; p >= 0; --p) {
    // For p = 2 this gives "2", a tab, "10  498 2 Mill Lane, 3 2 1". Only the first three numbers
    // are index, X and Y; the digits in the address text must not be taken for the next record.
    records.push_back(std::to_string(p) + "\t" + std::to_string(p * 5) + "  " +
                      std::to_string(500 - p) + " " + std::to_string(p) + " Mill Lane, 3 2 1");
  }
  // Element 7 is point 120 - 7 = 113. Its numbers are the usual 113 * 5 = 565 and 500 - 113 = 387,
  // but with a sign, a leading zero and line ends between them, which reading a number passes over
  // like blanks.
  records[7] = "113\r\n+0565\r\n   387 spread over three lines";  // index 113 of the loop
  Put("pelgo.dat", MapFile(records));
  LoadAddressMap();
  ASSERT_EQ(IoResult, 0);
  for (int p = 0; p <= 120; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(AddressMap.X[p], p == 113 ? 565 : p * 5);
    EXPECT_EQ(AddressMap.Y[p], p == 113 ? 387 : 500 - p);
  }
}

// Once the text has ended each number reads as 0, so a missing record acts as "0 0 0" and stores
// the origin for point 0. In the first case "0 5 5" places the depot at (5,5), and the missing
// records then put it back to (0,0).
TEST_F(DataFilesTest, MissingRecordsReadAsTheDepotAtTheOrigin) {
  const struct {
    const char* file;
    int16_t depot_x, p1_x, p1_y, p2_x;
  } cases[] = {
      {"0 5 5\r\n1 3 4\r\n2 7 7\r\n", 0, 3, 4, 7},       // 118 records missing
      {"", 0, 0, 0, 0},                                  // empty file
      {"1 3 4\r\n0 9 9\r\n\x1a 2 7 7\r\n", 0, 3, 4, 0},  // Ctrl-Z ends the data
      {"1 3 4\n2 7 7\n0 9 9\n", 0, 3, 4, 0},             // LF only: one record, then one long line
      {"0 -5 -6 \r\n1 $10 -$1\r", -5, 16, -1, 0},  // 119 missing, but the last record is 0 0 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.file)));
    // The table is global and a load changes only the points its records name, so places from the
    // case before would otherwise show through.
    memset(&AddressMap, 0, sizeof AddressMap);
    Put("pelgo.dat", c.file);
    LoadAddressMap();
    EXPECT_EQ(IoResult, 0);
    EXPECT_EQ(AddressMap.X[0], 0);
    EXPECT_EQ(AddressMap.Y[0], 0);
    EXPECT_EQ(AddressMap.X[1], c.p1_x);
    EXPECT_EQ(AddressMap.Y[1], c.p1_y);
    EXPECT_EQ(AddressMap.X[2], c.p2_x);
  }
}

// The distance is |dx| + |dy|, with the differences and the sum each cut to 16 bits. From (0,0) to
// (3,-4) it is 3 + 4 = 7. The difference 30000 - (-30000) = 60000 becomes 60000 - 65536 = -5536
// before the absolute value is taken, while 20000 + 20000 = 40000 wraps afterwards and so stays
// negative.
TEST_F(DataFilesTest, DistancesAreCityBlockWithSixteenBitWrap) {
  AddressMap.X[1] = 3;
  AddressMap.Y[1] = -4;
  AddressMap.X[2] = 30000;
  AddressMap.X[3] = -30000;
  AddressMap.X[4] = 20000;
  AddressMap.Y[4] = 20000;
  ComputeDistances();
  EXPECT_EQ(DistanceTable[0][1], 7);
  EXPECT_EQ(DistanceTable[1][0], 7);
  EXPECT_EQ(DistanceTable[2][3], 5536);    // 60000 wraps to -5536, then its absolute value
  EXPECT_EQ(DistanceTable[0][4], -25536);  // the sum 40000 wraps
  EXPECT_EQ(DistanceTable[1][2], 29997 + 4);
  for (int p = 0; p < kPointCount; ++p) EXPECT_EQ(DistanceTable[p][p], 0);
}

TEST_F(DataFilesTest, SavesTheExampleFileByteForByteAndReadsItBack) {
  AddressMap.X[5] = 10;
  AddressMap.X[17] = 10;
  AddressMap.Y[17] = 5;
  AddressMap.X[3] = -2;
  AddressMap.Y[120] = 9;
  ComputeDistances();
  SetRoute(1, {5, 17});
  SetRoute(2, {3});
  SetRoute(3, {});
  SetRoute(4, {120});
  SaveRoutes();
  ASSERT_EQ(IoResult, 0);
  // For each route in turn its count, then its points, one number to a line: 2 5 17, then 1 3,
  // then 0 for the empty route, then 1 120.
  const std::string expected = "2\r\n5\r\n17\r\n1\r\n3\r\n0\r\n1\r\n120\r\n";
  ASSERT_EQ(expected.size(), 27u);
  EXPECT_EQ(Get("pelgo.out"), expected);

  // The save writes pelgo.out and the loader reads pelgo.in, so the round trip needs a rename.
  fs::rename("pelgo.out", "pelgo.in");
  Route saved[kRouteCount + 1];
  memcpy(saved, RouteSet, sizeof saved);
  memset(RouteSet, 0, sizeof RouteSet);
  LoadRoutes();
  ASSERT_EQ(IoResult, 0);
  for (int r = 1; r <= kRouteCount; ++r) {
    EXPECT_EQ(RouteSet[r].Count, saved[r].Count);
    // Compares the whole array, so the slots behind the last point must still be zero after the
    // load.
    EXPECT_EQ(memcmp(RouteSet[r].Points, saved[r].Points, sizeof saved[r].Points), 0);
  }
  EXPECT_EQ(RouteSet[1].Len, 15) << "depot to (10,0) to (10,5), no return leg";
  EXPECT_EQ(RouteSet[2].Len, 2);
  EXPECT_EQ(RouteSet[3].Len, 0);
  EXPECT_EQ(RouteSet[4].Len, 9);
  for (int r = 1; r <= kRouteCount; ++r) EXPECT_EQ(RouteLength(r), RouteSet[r].Len) << r;
}

// With point 5 at (4,0) and point 6 at (20000,0), the route 5, 6 is 4 + 19996 = 20000 long. Where
// the second address is missing and reads as the depot, the route 5, 0 is 4 + 4 = 8.
TEST_F(DataFilesTest, RouteFileVariantsLoadWithoutFailure) {
  AddressMap.X[5] = 4;
  AddressMap.X[6] = 20000;
  ComputeDistances();
  const struct {
    const char* file;
    int16_t counts[4];
    std::vector<PointId> route1;
    int16_t len1;
  } cases[] = {
      // Text after a number, blank lines and leading blanks are passed over.
      {"2 addresses\r\n\r\n  5 first\r\n6\r\n0\r1\r\n5\r\n0\r\n", {2, 0, 1, 0}, {5, 6}, 20000},
      // Ends early: a missing address is the depot, missing counts are empty routes.
      {"2\r\n5\r\n", {2, 0, 0, 0}, {5, 0}, 8},
      // LF only: the first count, then every number reads as 0.
      {"3\n5\n6\n1\n", {3, 0, 0, 0}, {0, 0, 0}, 0},
      // Length wraps in 16 bits: 20000 + 20000.
      {"2\r\n6\r\n0\r\n0\r\n0\r\n0\r\n", {2, 0, 0, 0}, {6, 0}, -25536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.file)));
    memset(RouteSet, 0, sizeof RouteSet);
    Put("pelgo.in", c.file);
    LoadRoutes();
    EXPECT_EQ(IoResult, 0);
    for (int r = 1; r <= kRouteCount; ++r) EXPECT_EQ(RouteSet[r].Count, c.counts[r - 1]) << r;
    for (size_t j = 0; j < c.route1.size(); ++j) EXPECT_EQ(RouteSet[1].Points[j + 1], c.route1[j]);
    EXPECT_EQ(RouteSet[1].Len, c.len1);
    // Len was stored by the load and RouteLength works it out anew; the two must agree even where
    // the sum wraps.
    EXPECT_EQ(RouteLength(1), c.len1);
  }
}

TEST_F(DataFilesTest, InitColoursGivesEachRouteItsColour) {
  InitColours();
  EXPECT_EQ(RouteSet[1].Colour, 12);
  EXPECT_EQ(RouteSet[2].Colour, 6);
  EXPECT_EQ(RouteSet[3].Colour, 9);
  EXPECT_EQ(RouteSet[4].Colour, 0);
}

TEST_F(DataFilesTest, NewContentAppearsOnlyAtASuccessfulClose) {
  Put("pelgo.out", "old\r\n");
  chmod("pelgo.out", 0640);
  TextFile f;
  CreateForWriting(f, "pelgo.out");
  ASSERT_EQ(IoResult, 0);
  // More than two full 128-byte buffers, so bytes have already gone to disk before the close, and
  // the old name must still show the old content.
  std::string body(300, '7');
  WriteBytes(f, body.data(), body.size());
  EXPECT_EQ(Get("pelgo.out"), "old\r\n");
  EXPECT_EQ(Entries().size(), 2u) << "the new file is written beside the old one";
  CloseFile(f);
  ASSERT_EQ(IoResult, 0);
  EXPECT_EQ(Get("pelgo.out"), body);
  EXPECT_EQ(Entries(), std::vector<std::string>{"pelgo.out"});
  struct stat st;
  stat("pelgo.out", &st);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the old file's permissions are kept";
}

TEST_F(DataFilesTest, ANewFileGetsTheUmaskPermissions) {
  // With mask 027 a file created as 0666 ends up as 0640.
  mode_t old_mask = umask(027);
  TextFile f;
  CreateForWriting(f, "pelgo.out");
  WriteBytes(f, "1\r\n", 3);
  CloseFile(f);
  // Restored before the first assertion, so that a failed one cannot leave the changed mask to
  // later tests.
  umask(old_mask);
  ASSERT_EQ(IoResult, 0);
  struct stat st;
  stat("pelgo.out", &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(DataFilesTest, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  Put("pelgo.out", "old\r\n");
  // 200 bytes overfill the 128-byte buffer, so WriteBytes itself meets the full disk. 20 bytes
  // stay in the buffer, so the failure first appears in CloseFile.
  const struct {
    const char* what;
    size_t bytes;  // written before the close
  } cases[] = {{"buffer fills", 200}, {"close flushes", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextFile f;
    CreateForWriting(f, "pelgo.out");
    ASSERT_EQ(IoResult, 0);
    int full = open("/dev/full", O_WRONLY);
    // Swaps the writer's descriptor for one on which writes fail with ENOSPC; the temporary file
    // itself stays in the directory and has to be removed by the failing code.
    dup2(full, f.Fd);  // the disk is full from now on
    close(full);
    std::string body(c.bytes, '7');
    WriteBytes(f, body.data(), body.size());
    CloseFile(f);
    EXPECT_EQ(IoResult, 101);
    IoResult = 0;
    EXPECT_EQ(Get("pelgo.out"), "old\r\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"pelgo.out"});
  }
}

TEST_F(DataFilesTest, FailureLocationsNameTheirCallSite) {
  char la[10], lb[10];
  // These two calls must stay on separate lines, because the location is made from the file and
  // the line.
  FormatFailureLocation(__builtin_FILE(), __builtin_LINE(), la);
  FormatFailureLocation(__builtin_FILE(), __builtin_LINE(), lb);
  EXPECT_TRUE(std::regex_match(la, std::regex("[0-9A-F]{4}:[0-9A-F]{4}"))) << la;
  EXPECT_STRNE(la, lb);
  EXPECT_EQ(std::string(la, 5), std::string(lb, 5)) << "same file, same segment";
}

TEST_F(DataFilesTest, ValuesOutsideTheTablesEndTheLoadWithRangeError) {
  const struct {
    const char* name;
    std::string content;
    void (*load)();
  } cases[] = {
      {"pelgo.dat", "1 2 3\r\n121 7 7\r\n0 1 1\r\n", LoadAddressMap},
      {"pelgo.dat", "-1 7 7\r\n", LoadAddressMap},
      {"pelgo.in", "1\r\n1\r\n121\r\n", LoadRoutes},
      {"pelgo.in", "-1\r\n", LoadRoutes},
      {"pelgo.in", "2\r\n1\r\n-3\r\n", LoadRoutes},
      {"pelgo.in", "2\r\n121\r\n", LoadRoutes},
  };
  // The reports are kept because each carries the location of the check that failed; equal texts
  // mean that the same check fired.
  std::string reports[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].content);
    memset(&AddressMap, 0, sizeof AddressMap);
    memset(RouteSet, 0, sizeof RouteSet);
    Put(cases[i].name, cases[i].content);
    // A range error ends the program, so the load runs inside a trap that hands back the exit
    // status and the output.
    const pelgo_test::Trapped run = pelgo_test::RunTrapped(cases[i].load);
    const std::string& out = run.Out;
    EXPECT_EQ(run.Status, kRangeError);
    EXPECT_TRUE(
        std::regex_match(out, std::regex("Runtime error 201 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << out;
    reports[i] = out;
    // In the first case the record after the bad one is "0 1 1", which would have made this 1 had
    // the load gone on.
    EXPECT_EQ(AddressMap.X[0], 0) << "nothing after the bad record is stored";
    for (int r = 1; r <= kRouteCount; ++r) {
      EXPECT_GE(RouteSet[r].Count, 0);
      EXPECT_LE(RouteSet[r].Count, kMaxPosition);
      for (PointId p : RouteSet[r].Points) EXPECT_TRUE(p >= 0 && p < kPointCount) << p;
    }
  }
  EXPECT_EQ(reports[0], reports[1]) << "the same check, after each map record";
  EXPECT_EQ(reports[2], reports[3]) << "the same check, after each count line";
  EXPECT_EQ(reports[4], reports[5]) << "the same check, after each address line";
  EXPECT_NE(reports[2], reports[4]) << "count and address lines are checked apart";
  EXPECT_NE(reports[0], reports[2]);
}

}  // namespace
}  // namespace pelgo
