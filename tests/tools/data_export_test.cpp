// pelgo-data export's formats read back by readers of their own: GPX by gpsbabel, GeoJSON by
// Python's json, the route sheet by xmllint; and what export refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include "data_tool_util.h"
#include "tools/csv_table.h"

namespace pelgo_test {
namespace {

using pelgo_data::CsvRow;

// The depot comes first, then five stops, in UTF-8 with semicolons between fields and decimal
// commas. One name holds characters that XML has to escape. The literal is split after \xA4
// because a hex escape takes every hex digit that follows it, and the c of the next syllable is
// one.
constexpr const char* kTowns =
    "Name;Breite;L\xC3\xA4nge\n"
    "Freiburg;47,99590;7,85222\n"
    "M\xC3\xBCllheim;47,80800;7,63000\n"
    "L\xC3\xB6rrach;47,61560;7,66140\n"
    "Bad S\xC3\xA4"
    "ckingen;47,55370;7,94610\n"
    "Emmendingen;48,12130;7,84900\n"
    "Titisee & <Neustadt>;47,90830;8,21170\n";

// A reader that is not there makes the test skip, not pass.
bool Have(const char* program) {
  return access(program, X_OK) == 0;
}

ChildResult RunIn(const fs::path& dir, const std::string& program, std::vector<std::string> args) {
  ChildOptions options;
  options.dir = dir;
  options.args = std::move(args);
  return RunChild(program, options);
}

// Imports the towns afresh for each test and keeps the rows of the CSV export as the expected
// routes. The tests thus compare the other formats with the CSV one and don't depend on how import
// shares the stops among the routes.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "towns.csv", kTowns);
    ASSERT_EQ(RunData(dir_.path(), {"import", "towns.csv"}).status, 0);
    ChildResult csv = RunData(dir_.path(), {"export"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::string error;
    ASSERT_TRUE(pelgo_data::ParseCsv(csv.out, rows_, error)) << error;
    // Drops the heading row, leaving one row per stop; the depot has none.
    rows_.erase(rows_.begin());
  }

  // The names of each route's stops in order, from the CSV export.
  std::vector<std::string> NamesOfRoute(int r) const {
    // Relies on the rows of a route standing in visiting order; a route without stops gives an
    // empty list.
    std::vector<std::string> names;
    for (const CsvRow& row : rows_) {
      if (row[0] == std::to_string(r)) names.push_back(row[3]);
    }
    return names;
  }

  TempDir dir_;
  std::vector<CsvRow> rows_;  // route, position, index, name, ...
};

TEST_F(ExportTest, GpxRoutesReadBackByGpsbabel) {
  if (!Have("/usr/bin/gpsbabel")) GTEST_SKIP() << "gpsbabel is not installed";
  ChildResult exported = RunData(dir_.path(), {"export", "-o", "routes.gpx"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  ChildResult points = RunIn(dir_.path(), "/usr/bin/gpsbabel",
                             {"-r", "-i", "gpx", "-f", "routes.gpx", "-o", "unicsv", "-F", "-"});
  ASSERT_EQ(points.status, 0) << points.err;
  // Each route from the depot through its stops, the routes one after the other.
  std::vector<std::string> want = {"No,Latitude,Longitude,Name"};
  // Numbers run on across the routes, and each route opens with a line for the depot, so a route
  // without stops still adds one.
  int n = 0;
  for (int r = 1; r <= 4; ++r) {
    want.push_back(std::to_string(++n) + ",47.995900,7.852220,\"Freiburg\"");
    for (const std::string& name : NamesOfRoute(r)) {
      std::string line = std::to_string(++n) + ",";
      if (name == "L\xC3\xB6rrach") line += "47.615600,7.661400,";
      if (name == "Titisee & <Neustadt>") line += "47.908300,8.211700,";
      // A line with no decimal point in it has no coordinates yet and gets a * in their place, as
      // in 2,*,"Emmendingen".
      if (line.find('.') == std::string::npos) line += "*,";
      want.push_back(line + "\"" + name + "\"");
    }
  }
  std::vector<std::string> got = SplitLines(points.out);
  ASSERT_EQ(got.size(), want.size()) << points.out;
  for (size_t i = 0; i < got.size(); ++i) {
    if (!got[i].empty() && got[i].back() == '\r') got[i].pop_back();
    // For these lines just the part from the last comma on is compared, the quoted name; this
    // works because no name holds a comma.
    if (want[i].find(",*,") != std::string::npos) {
      // Only two places are spelled out; the others must still carry their names.
      EXPECT_EQ(got[i].substr(got[i].rfind(',')), want[i].substr(want[i].rfind(',')));
    } else {
      EXPECT_EQ(got[i], want[i]);
    }
  }
  // The unicsv output runs the routes together as one list of points, so a second conversion, to
  // GPX, is used to count them. The search text includes the closing bracket, so rtept elements
  // aren't counted.
  ChildResult again = RunIn(dir_.path(), "/usr/bin/gpsbabel",
                            {"-r", "-i", "gpx", "-f", "routes.gpx", "-o", "gpx", "-F", "-"});
  size_t routes = 0;
  for (size_t at = again.out.find("<rte>"); at != std::string::npos;
       at = again.out.find("<rte>", at + 1)) {
    ++routes;
  }
  EXPECT_EQ(routes, 4u) << "one route per planned route";
}

TEST_F(ExportTest, GeoJsonReadBackByPython) {
  if (!Have("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  ChildResult exported = RunData(dir_.path(), {"export", "--format", "geojson"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  WriteFile(dir_ / "routes.json", exported.out);
  // Points as "route position name lon lat", lines as "line route points".
  const char* reader =
      "import json,sys\n"
      "d = json.load(open('routes.json', encoding='utf-8'))\n"
      "assert d['type'] == 'FeatureCollection'\n"
      "for f in d['features']:\n"
      "  g, p = f['geometry'], f['properties']\n"
      "  if g['type'] == 'Point' and 'route' in p:\n"
      "    print(p['route'], p['position'], p['name'], '%.5f %.5f' % tuple(g['coordinates']))\n"
      "  elif g['type'] == 'LineString':\n"
      "    print('line', p['route'], len(g['coordinates']))\n";
  ChildResult read = RunIn(dir_.path(), "/usr/bin/python3", {"-c", reader});
  ASSERT_EQ(read.status, 0) << read.err;
  std::string want;
  for (const CsvRow& row : rows_) {
    // GeoJSON puts longitude before latitude, the other way round from towns.csv, where this town
    // has 47,80800 first and 7,63000 second.
    std::string place = row[3] == "M\xC3\xBCllheim"        ? " 7.63000 47.80800"
                        : row[3] == "Titisee & <Neustadt>" ? " 8.21170 47.90830"
                                                           : "";
    want += row[0] + " " + row[1] + " " + row[3] + place + "\n";
  }
  // Lines are expected after all the points, each with one more coordinate pair than the route has
  // stops, as it starts at the depot.
  for (int r = 1; r <= 4; ++r) {
    want += "line " + std::to_string(r) + " " + std::to_string(NamesOfRoute(r).size() + 1) + "\n";
  }
  std::vector<std::string> got = SplitLines(read.out), wanted = SplitLines(want);
  ASSERT_EQ(got.size(), wanted.size()) << read.out;
  // The comparison stops at the length of the wanted line, so a row without coordinates still
  // checks its route, position and name.
  for (size_t i = 0; i < got.size(); ++i) {
    // Coordinates are compared where spelled out above.
    EXPECT_EQ(got[i].substr(0, wanted[i].size()), wanted[i]);
  }
}

TEST_F(ExportTest, RouteSheetHasAPagePerRouteWithItsStopsInOrder) {
  if (!Have("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint is not installed";
  ChildResult exported = RunData(dir_.path(), {"export", "-o", "sheet.html"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // What xmllint prints for the path, a line a node.
  auto xpath = [&](const std::string& path) {
    // Without an HTML option xmllint parses the sheet as XML, so these checks also need the page
    // to be well-formed.
    ChildResult r = RunIn(dir_.path(), "/usr/bin/xmllint", {"--xpath", path, "sheet.html"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  };
  EXPECT_EQ(xpath("count(//*[local-name()='section'])"), "4");
  for (int r = 1; r <= 4; ++r) {
    SCOPED_TRACE(r);
    // local-name() finds an element whatever its namespace; a plain name in the path would miss
    // elements of the XHTML one.
    std::string section = "//*[local-name()='section'][" + std::to_string(r) + "]";
    std::string names;
    for (const std::string& name : NamesOfRoute(r)) {
      // The stops' second cells, as xmllint prints text nodes.
      if (!names.empty()) names += "\n";
      // xmllint prints text nodes escaped, so the wanted name has to be written with its entities.
      names += name == "Titisee & <Neustadt>" ? "Titisee &amp; &lt;Neustadt&gt;" : name;
    }
    EXPECT_EQ(xpath("string(" + section + "//*[local-name()='h1'])"), "Route " + std::to_string(r));
    // The [2] counts within each row, so the path gives the second cell of every row and not one
    // cell of the table.
    EXPECT_EQ(xpath(section + "//*[local-name()='tbody']//*[local-name()='td'][2]/text()"), names);
    EXPECT_EQ(xpath("count(" + section + "//*[local-name()='svg']//*[local-name()='polyline'])"),
              "1")
        << "the route drawn on the map";
  }
  // The page break is a style rule, which the paths above don't look at, so the text itself is
  // searched.
  std::string html = ReadFile(dir_ / "sheet.html");
  EXPECT_NE(html.find("section { break-after: page;"), std::string::npos) << "a page per route";
}

TEST_F(ExportTest, RefusedWithoutDegreesAndKeptWithoutForce) {
  TempDir plain;
  // x and y make a valid import, but leave no degrees from which to write the two geographic
  // formats.
  WriteFile(plain / "stops.csv", "name,x,y\nDepot,0,0\nA,5,5\n");
  ASSERT_EQ(RunData(plain.path(), {"import", "stops.csv"}).status, 0);
  for (const char* out : {"routes.gpx", "routes.geojson"}) {
    SCOPED_TRACE(out);
    ChildResult refused = RunData(plain.path(), {"export", "-o", out});
    EXPECT_EQ(refused.status, 65);
    EXPECT_NE(refused.err.find("pelgo.dat holds no latitude and longitude (it was not imported "
                               "from degrees), so "),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(plain / out));
  }
  // A format that export doesn't take gets a status of its own, 64, against 65 for data that
  // doesn't suit the format.
  EXPECT_EQ(RunData(plain.path(), {"export", "--format", "svg"}).status, 64);

  // Text that no export would write shows both outcomes: it is kept byte for byte without --force
  // and replaced with it.
  WriteFile(dir_ / "sheet.html", "mine");
  ChildResult kept = RunData(dir_.path(), {"export", "-o", "sheet.html"});
  EXPECT_EQ(kept.status, 73);
  EXPECT_EQ(kept.err,
            "pelgo-data: the routes of pelgo.in\n"
            "pelgo-data: sheet.html exists; nothing was written (--force replaces it)\n");
  EXPECT_EQ(ReadFile(dir_ / "sheet.html"), "mine");
  EXPECT_EQ(RunData(dir_.path(), {"export", "-o", "sheet.html", "--force"}).status, 0);
  EXPECT_NE(ReadFile(dir_ / "sheet.html"), "mine");
}

}  // namespace
}  // namespace pelgo_test
