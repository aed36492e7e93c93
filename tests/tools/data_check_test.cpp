// pelgo-data check as a process: each mistake in a small file gives its finding and status,
// clean files give 0, and on the fuzz corpus it predicts the program's failure every time.
#include <gtest/gtest.h>

#include <algorithm>

#include "data_tool_util.h"

namespace pelgo_test {
namespace {

// A clean map: the depot at (20, 40), address p at a grid point well inside the map.
std::vector<std::string> GridMap() {
  // Record p stands at index p, so on line p + 1 of the file, and the cases below count on that.
  // Rows hold 20 addresses: address 18 lands at (20 + 18 * 20, 40) = (380, 40), address 120 at
  // (20, 280).
  std::vector<std::string> lines;
  for (int p = 0; p <= 120; ++p) {
    int x = 20 + (p % 20) * 20, y = 40 + (p / 20) * 40;
    lines.push_back(std::to_string(p) + " " + std::to_string(x) + " " + std::to_string(y) +
                    " Street " + std::to_string(p));
  }
  return lines;
}

// Routes of 30 addresses each, 1..30, 31..60, 61..90, 91..120, one number per line.
std::vector<std::string> QuarterRoutes() {
  // Each route takes 31 lines, its count and then its addresses. With r counted from 0, the count
  // stands at index r * 31 and address j at r * 31 + j, so index 32 is route 2's first address and
  // index 93 is route 4's count.
  std::vector<std::string> lines;
  for (int r = 0; r < 4; ++r) {
    lines.push_back("30");
    for (int j = 1; j <= 30; ++j) lines.push_back(std::to_string(r * 30 + j));
  }
  return lines;
}

std::string Lf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// One run of check: the two input files, the exit status and the expected lines. The status is 0
// for a clean pair, 1 when there are only warnings, and otherwise the number of the failure that
// stops the program.
struct CheckCase {
  const char* name;
  std::string dat;  // "-" leaves the file out
  std::string in;
  int status;
  std::vector<std::string> findings;  // whole lines of the report
};

std::vector<CheckCase> Cases() {
  const auto map = GridMap();
  const auto routes = QuarterRoutes();
  auto map_with = [&](std::vector<std::pair<int, std::string>> changes) {
    auto lines = map;
    for (auto& [line, text] : changes) lines[static_cast<size_t>(line)] = text;
    return CrLf(lines);
  };
  auto routes_with = [&](std::vector<std::pair<int, std::string>> changes) {
    auto lines = routes;
    for (auto& [line, text] : changes) lines[static_cast<size_t>(line)] = text;
    return CrLf(lines);
  };
  // Route 1 zig-zags between x 10 and 1500: 20 + 29 * 1490 = 43230, past 32767.
  std::vector<std::pair<int, std::string>> zigzag;
  // The sum ends at the last stop, with no leg back to the depot. In 16 bits 43230 becomes 43230 -
  // 65536 = -22306, the length the report must give. Each single leg, at most 1490, still fits.
  for (int p = 1; p <= 30; ++p) {
    zigzag.push_back({p, std::to_string(p) + (p % 2 ? " 10 30" : " 1500 30")});
  }
  const std::string dat = CrLf(map), in = CrLf(routes);
  std::vector<std::string> extra_routes = routes;
  extra_routes[93] = "29";
  std::vector<std::string> long_routes = routes;
  long_routes[93] = "31";
  // The same count of 31 as in long_routes, but with a 31st address added, so no number is missing
  // and the sum, 121, draws the warning. Each count alone is within 0..120.
  std::vector<std::string> over_120 = routes;
  over_120[93] = "31";
  over_120.push_back("1");
  // In the LF cases the first read takes the whole file as its line. The map then gives one record
  // and 120 more read as index 0 at (0, 0), which replace the depot; the routes give a count of 30
  // and then thirty zeros, visits to the depot of length 0. Values wrap by 65536: x 65636 reads as
  // 100, and the distance 40000 becomes -25536, used as 25536. With both files malformed the
  // status is the map's 106, since the program stops there, though the routes' 201 is still
  // reported.
  return {
      {"clean", dat, in, 0, {"result: clean; the program will read what the files say"}},
      {"map with LF line ends",
       Lf(map),
       in,
       1,
       {"pelgo.dat: warning: the lines end in LF only; the program ends a line only at CR or CR "
        "LF, so it reads the whole file as one line (save it with CR LF line ends)",
        "pelgo.dat line 121: warning: the file ends after 1 complete record; the program reads "
        "the other 120 as index 0 at (0, 0), which puts the depot at (0, 0)"}},
      {"routes with LF line ends",
       dat,
       Lf(routes),
       1,
       {"pelgo.in: warning: the lines end in LF only; the program ends a line only at CR or CR "
        "LF, so it reads the whole file as one line (save it with CR LF line ends)",
        "pelgo.in: route 1: 30 addresses, length 0"}},
      {"one line with LF",
       dat,
       routes_with({{3, "3\n"}}),
       1,
       {"pelgo.in line 4: warning: this line ends in LF only (1 line in all); the program ends "
        "a line only at CR or CR LF, so it reads such a line and the next as one"}},
      {"an index twice, one missing",
       map_with({{17, "18 1 2 Mill Lane"}}),
       in,
       1,
       {"pelgo.dat line 19: warning: index 18 again (also on line 18); the program keeps the "
        "later (380, 40) for address 18",
        "pelgo.dat: warning: no record for address 17; it stays at (0, 0), off the visible map"}},
      {"an index out of range",
       map_with({{5, "121 1 2"}}),
       in,
       201,
       {"pelgo.dat line 6: failure 201: map index 121 is outside 0..120; the program stops "
        "here with \"Runtime error 201\"",
        "result: the program would stop with failure 201 at pelgo.dat"}},
      {"points off the map and under the panel",
       map_with({{3, "3 700 100"}, {4, "4 600 450"}, {5, "5 550 25"}, {0, "0 5 20"}}),
       in,
       1,
       {"pelgo.dat line 1: warning: the depot at (5, 20) is outside the visible map (x 0..639, "
        "y 21..500): it is not drawn, and the lines to it run off the screen",
        "pelgo.dat line 4: warning: address 3 at (700, 100) is outside the visible map (x "
        "0..639, y 21..500): it is not drawn, and the lines to it run off the screen",
        "pelgo.dat line 5: warning: address 4 at (600, 450) lies under the panel of numbers (x "
        "520..639, y 363..500): its dot and lines cover the numbers",
        "pelgo.dat line 6: warning: address 5 at (550, 25) lies under the status field (x "
        "520..599, y 21..30): the step count covers it during a search"}},
      {"a coordinate that wraps",
       map_with({{6, "6 65636 $10028"}}),
       in,
       1,
       {"pelgo.dat line 7: warning: x 65636 reads as 100: the program keeps only the low 16 "
        "bits of a number (-32768..32767)",
        "pelgo.dat line 7: warning: y $10028 reads as 40: the program keeps only the low 16 bits "
        "of a number (-32768..32767)"}},
      {"distances that wrap",
       map_with({{1, "1 -20000 40"}, {2, "2 20000 40"}}),
       in,
       1,
       {"pelgo.dat: warning: the distance from address 1 to address 2 is 40000, more than "
        "32767: the program's distances wrap in 16 bits (it uses 25536); 1 pair in all"}},
      {"lengths that wrap",
       map_with(zigzag),
       in,
       1,
       {"pelgo.in line 1: warning: route 1 is 43230 long; the panel shows -22306 (lengths wrap "
        "in 16 bits, -32768..32767)",
        "pelgo.in: route 1: 30 addresses, length -22306"}},
      {"two numbers on a line",
       dat,
       routes_with({{2, "2 3"}}),
       1,
       {"pelgo.in line 3: warning: two numbers on one line (2 3); the program reads the first "
        "as route 1's address 2 and ignores the rest of the line"}},
      {"two records on a line",
       map_with({{9, "9 200 80 10 220 80"}}),
       in,
       1,
       {"pelgo.dat line 10: warning: more numbers after this record's third (10 ...); the "
        "program ignores the rest of the line, so a record there is never read"}},
      {"a count too small",
       dat,
       CrLf(extra_routes),
       1,
       {"pelgo.in line 124: warning: 1 more number follows route 4's last address; the program "
        "never reads it: the counts (119 addresses in all) do not match the lines that follow "
        "them"}},
      {"a count too large",
       dat,
       CrLf(long_routes),
       1,
       {"pelgo.in: warning: the counts call for 125 numbers (4 counts and 121 addresses); the "
        "file holds 124",
        "pelgo.in line 124: warning: the file ends before route 4's address 31; the program "
        "reads each missing number as 0: a count as an empty route, an address as the depot"}},
      {"an address twice and one in none",
       dat,
       routes_with({{32, "1"}}),
       1,
       {"pelgo.in line 33: warning: address 1 again, in route 2 at position 1 (already in route "
        "1 at position 1, line 2)",
        "pelgo.in: warning: address 31 is on the map but in no route"}},
      {"counts over 120",
       dat,
       CrLf(over_120),
       1,
       {"pelgo.in line 94: warning: the four counts add up to 121, more than the 120 "
        "addresses"}},
      {"the depot in a route",
       dat,
       routes_with({{5, "0"}}),
       1,
       {"pelgo.in line 6: warning: address 0 is the depot: route 1 visits it at position 5"}},
      {"a Ctrl-Z",
       map_with({{60, "\x1A"}}),
       in,
       1,
       {"pelgo.dat line 61: warning: a Ctrl-Z (an end-of-file mark) stands here; the program "
        "reads nothing after it"}},
      {"records after the 121st",
       dat + "121 5 5\r\n",
       in,
       1,
       {"pelgo.dat line 122: warning: more records follow the 121st; the program never reads "
        "them"}},
      {"no map",
       "-",
       in,
       2,
       {"pelgo.dat: failure 2: cannot open: No such file or directory; the program stops here "
        "with \"Runtime error 002\""}},
      {"no routes",
       dat,
       "-",
       2,
       {"pelgo.in: failure 2: cannot open: No such file or directory; the program stops here "
        "with \"Runtime error 002\""}},
      {"a malformed number",
       dat,
       routes_with({{7, "1O"}}),
       106,
       {"pelgo.in line 8: failure 106: malformed number \"1O\" (a number is an optional sign, "
        "then decimal digits or $ and hexadecimal digits, at most 32 characters, within 32 "
        "bits); the program stops here with \"Runtime error 106\""}},
      {"a count out of range",
       dat,
       routes_with({{31, "121"}}),
       201,
       {"pelgo.in line 32: failure 201: route count 121 is outside 0..120; the program stops "
        "here with \"Runtime error 201\""}},
      {"a malformed map and routes",
       map_with({{2, "2 x 1"}}),
       routes_with({{1, "-4"}}),
       106,
       {"pelgo.dat line 3: failure 106: malformed number \"x\" (a number is an optional sign, "
        "then decimal digits or $ and hexadecimal digits, at most 32 characters, within 32 "
        "bits); the program stops here with \"Runtime error 106\"",
        "pelgo.in: (the program stops at pelgo.dat and never reads it; checked on its own)",
        "pelgo.in line 2: failure 201: address -4 is outside 0..120; the program stops here with "
        "\"Runtime error 201\""}},
  };
}

// Findings are matched as whole lines, so a changed word or number fails. Other lines are allowed,
// since one mistake can have several effects: the depot put in route 1 also leaves address 5 in no
// route.
TEST(DataCheckTest, EachMistakeGivesItsFindingAndStatus) {
  for (const CheckCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that a file left out with "-" is really absent and not
    // left over from the case before.
    TempDir dir;
    if (c.dat != "-") WriteFile(dir / "pelgo.dat", c.dat);
    if (c.in != "-") WriteFile(dir / "pelgo.in", c.in);
    ChildResult result = RunData(dir.path(), {"check"});
    EXPECT_EQ(result.status, c.status) << result.out;
    std::vector<std::string> lines = SplitLines(result.out);
    for (const std::string& finding : c.findings) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), finding), lines.end())
          << "missing: " << finding << "\nin:\n"
          << result.out;
    }
    // The search above cannot notice an extra line, so a clean pair is also checked for having no
    // warning at all.
    if (c.status == 0) {
      EXPECT_EQ(result.out.find("warning"), std::string::npos) << result.out;
    }
    // Findings and failures belong to the report on standard output, so the error stream stays
    // empty even when the status is a failure number.
    EXPECT_EQ(result.err, "");
    // check is expected only to read: the bytes must be the same afterwards, odd line ends and
    // Ctrl-Z included.
    if (c.dat != "-") {
      EXPECT_EQ(ReadFile(dir / "pelgo.dat"), c.dat) << "input changed";
    }
    if (c.in != "-") {
      EXPECT_EQ(ReadFile(dir / "pelgo.in"), c.in) << "input changed";
    }
  }
}

// Compares the whole report, so the wording and order of its lines are pinned too. The four
// lengths add up to the 24430 shown; a change to the sample files changes these numbers.
TEST(DataCheckTest, SampleDataIsCleanAndSaysWhatTheProgramSees) {
  TempDir dir;
  ChildResult result = RunData(dir.path(), {"check", PELGO_EXAMPLES_DIR});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "pelgo.dat: the depot at (318, 262); 120 of the 120 addresses on the visible map\n"
            "pelgo.in: route 1: 10 addresses, length 1459\n"
            "pelgo.in: route 2: 25 addresses, length 4778\n"
            "pelgo.in: route 3: 40 addresses, length 7621\n"
            "pelgo.in: route 4: 45 addresses, length 10572\n"
            "pelgo.in: 120 addresses on routes; the panel shows a sum of 24430 and a total arrival "
            "of 463493\n"
            "result: clean; the program will read what the files say\n");
}

TEST(DataCheckTest, ManyFindingsOfOneKindAreSummedUp) {
  TempDir dir;
  auto routes = QuarterRoutes();
  // Overwrites indexes 32 to 61, all of route 2's addresses, with 1 to 30. That makes 30 repeats
  // of route 1 and leaves addresses 31 to 60 in no route.
  for (int j = 1; j <= 30; ++j) routes[static_cast<size_t>(31 + j)] = std::to_string(j);
  WriteFile(dir / "pelgo.dat", CrLf(GridMap()));
  WriteFile(dir / "pelgo.in", CrLf(routes));
  ChildResult result = RunData(dir.path(), {"check"});
  EXPECT_EQ(result.status, 1);
  auto lines = SplitLines(result.out);
  // Of the 30 repeats, 8 are written out and the other 22 share one summary line. That line has no
  // comma after "again", so the count does not pick it up.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find(" again, ") != l.npos; }),
            8);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "pelgo.in: warning: 22 more like \"address again\""),
      lines.end())
      << result.out;
  // The total includes the repeats that were folded away: 8 + 22 = 30, and one more for the
  // addresses left in no route.
  EXPECT_NE(result.out.find("result: 31 warnings;"), std::string::npos) << result.out;
}

// The program's exit status on a file of the corpus, and check's, agree: the same failure
// number, or (for a file the program reads) 0 or 1.
void ExpectAgreementOn(const char* corpus, const char* file_name) {
  fs::path dir_path = fs::path(PELGO_CORPUS_DIR) / corpus;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_path)) {
    SCOPED_TRACE(entry.path().string());
    ++files;
    TempDir dir;
    // Starts from the sample pair and replaces one file with the corpus entry, whatever the
    // entry's own name, so the other input stays clean.
    fs::copy_file(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.dat", dir / "pelgo.dat");
    fs::copy_file(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.in", dir / "pelgo.in");
    fs::copy_file(entry.path(), dir / file_name, fs::copy_options::overwrite_existing);
    ChildResult program = RunProgram(dir.path(), "");
    ASSERT_FALSE(program.timed_out);
    // Takes away the program's output, so check sees just the two inputs. Removing a file that
    // isn't there is no error, so a run that stopped early is fine too.
    fs::remove(dir / "pelgo.out");
    ChildResult check = RunData(dir.path(), {"check"});
    if (program.status == 0) {
      // Warnings don't stop the program, so check may answer 1 for a file the program reads
      // through; a failure number here would be a false alarm.
      EXPECT_TRUE(check.status == 0 || check.status == 1) << check.out;
    } else {
      EXPECT_EQ(check.status, program.status) << check.out << program.out;
      char report[32];
      // Three digits with leading zeros, as in the program's message: failure 2 gives "Runtime
      // error 002".
      snprintf(report, sizeof report, "Runtime error %03d", program.status);
      EXPECT_NE(check.out.find(report), std::string::npos) << check.out;
    }
  }
  // Without this an empty corpus folder would pass, since the loop would compare nothing. At least
  // 6 files are needed.
  EXPECT_GT(files, 5);
}

TEST(DataCheckTest, AgreesWithTheProgramOnTheMapCorpus) {
  ExpectAgreementOn("map_file", "pelgo.dat");
}

// Varies the routes and keeps the sample's map, which is read first: a failure there would stop
// the program before it reached the routes.
TEST(DataCheckTest, AgreesWithTheProgramOnTheRouteCorpus) {
  ExpectAgreementOn("route_file", "pelgo.in");
}

}  // namespace
}  // namespace pelgo_test
