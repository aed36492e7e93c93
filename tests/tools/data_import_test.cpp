// pelgo-data import and export as processes: CSV in, the program run on the files, CSV out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "data_tool_util.h"
#include "tools/csv_table.h"

namespace pelgo_test {
namespace {

using pelgo_data::CsvRow;

MapPoints ReadMap(const fs::path& file) {
  return ParseMapFile(ReadFile(file));
}

Routes ReadRoutes(const fs::path& file) {
  return ParseRouteFile(ReadFile(file));
}

// A text that does not parse is only recorded as a failure, and the caller goes on with whatever
// rows were filled. Code that indexes the exported rows therefore asserts the row count first or
// loops within rows.size().
std::vector<CsvRow> ParseCsv(const std::string& text) {
  std::vector<CsvRow> rows;
  std::string error;
  EXPECT_TRUE(pelgo_data::ParseCsv(text, rows, error)) << error;
  return rows;
}

// Stops around a depot at (500, 500) in metres: twelve on a circle, named with commas and
// quotes, and the route orders the program and the export then give.
std::string CircleCsv() {
  std::string csv = "name,x,y\r\n\"Depot, the yard\",500,500\r\n";
  for (int k = 0; k < 12; ++k) {
    // The extra 0.1 radians keeps the stops off the axes through the depot: k = 0 gives about
    // (798.50, 529.95) and not (800, 500).
    double a = k * 2 * M_PI / 12 + 0.1;
    // CSV quoting doubles the inner quotes, so k = 0 writes "Stop 1, ""door 0""" and a parser has
    // to return Stop 1, "door 0". The comma would split the name if the outer quotes were lost.
    csv += "\"Stop " + std::to_string(k + 1) + ", \"\"door " + std::to_string(k) + "\"\"\"," +
           std::to_string(500 + 300 * std::cos(a)) + "," + std::to_string(500 + 300 * std::sin(a)) +
           "\r\n";
  }
  return csv;
}

TEST(DataImportTest, RoundTripThroughTheProgramKeepsNamesOrderAndDistances) {
  TempDir dir;
  WriteFile(dir / "stops.csv", CircleCsv());
  ChildResult imported = RunData(dir.path(), {"import", "stops.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out,
            "pelgo-data: wrote pelgo.dat (the depot and 12 addresses) and pelgo.in (routes of 3, "
            "3, 3 and 3 addresses)\n");
  EXPECT_EQ(RunData(dir.path(), {"check"}).status, 0) << "an imported map is clean";

  // Route 2's first address to its end, then a search on route 1.
  Routes before = ReadRoutes(dir / "pelgo.in");
  ChildResult run = RunProgram(dir.path(), "2d1o");
  ASSERT_EQ(run.status, 0) << run.out;
  Routes after = ReadRoutes(dir / "pelgo.out");
  ASSERT_EQ(after[2].back(), before[2].front()) << "the edit is in pelgo.out";

  // This export has to follow the run above: once the program has saved pelgo.out, export takes
  // its routes from there, and says so on standard error. The edited order is what the rows below
  // are compared with.
  ChildResult exported = RunData(dir.path(), {"export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.err, "pelgo-data: the routes of pelgo.out\n");
  std::vector<CsvRow> rows = ParseCsv(exported.out);
  // One header row and one row for each of the 12 addresses. The depot gets no row of its own; it
  // only shows as the start of each route's first leg.
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[0], (CsvRow{"route", "position", "index", "name", "x", "y", "leg", "distance"}));

  MapPoints map = ReadMap(dir / "pelgo.dat");
  // Parsing the input again gives the names without their quoting. Row 0 is the header and row 1
  // the depot, so address p stands in input[p + 1].
  std::vector<CsvRow> input = ParseCsv(CircleCsv());
  size_t row = 1;
  // The row counter runs on across the routes, so the export has to list route 1 to route 4 in
  // order and each route in its visiting order.
  for (int r = 1; r <= 4; ++r) {
    MapPoint prev = map[0];
    long distance = 0;
    for (size_t j = 0; j < after[static_cast<size_t>(r)].size(); ++j, ++row) {
      SCOPED_TRACE("route " + std::to_string(r) + " position " + std::to_string(j + 1));
      int p = after[static_cast<size_t>(r)][j];
      const MapPoint& here = map[static_cast<size_t>(p)];
      // A leg is the horizontal plus the vertical distance in whole map units: from (10, 20) to
      // (13, 16) it is 3 + 4 = 7. The distance column is the running sum within one route, and the
      // way back to the depot is not part of it.
      long leg = std::labs(here.x - prev.x) + std::labs(here.y - prev.y);
      distance += leg;
      EXPECT_EQ(rows[row],
                (CsvRow{std::to_string(r), std::to_string(j + 1), std::to_string(p),
                        input[static_cast<size_t>(p) + 1][0], std::to_string(here.x),
                        std::to_string(here.y), std::to_string(leg), std::to_string(distance)}));
      prev = here;
    }
  }
  // The names are written back with CSV quoting.
  EXPECT_NE(exported.out.find(",\"Stop 1, \"\"door 0\"\"\","), std::string::npos) << exported.out;
}

TEST(DataImportTest, QuotedNamesCommasLineBreaksAndAByteOrderMark) {
  TempDir dir;
  // The header mixes upper and lower case, pads one title with blanks and puts the longitude
  // first, so columns must be found by their titles and not by position. The byte order mark
  // stands before the first title and must not become part of it.
  WriteFile(dir / "stops.csv",
            "\xEF\xBB\xBF"
            "Name, Longitude ,LAT,Depot\n"
            "\"North, gate\",5.0,52.0,\n"
            "\"The \"\"Old\"\" Mill\",5.1,52.1,yes\n"
            "\"Two\nlines\",5.2,52.05,\n");
  ChildResult imported = RunData(dir.path(), {"import", "stops.csv", "out"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  MapPoints map = ReadMap(dir / "out" / "pelgo.dat");
  // The marked row moves to index 0 although it is the second stop; the other two keep their input
  // order as addresses 1 and 2.
  EXPECT_EQ(map[0].name, "The \"Old\" Mill") << "the marked row is the depot";
  EXPECT_EQ(map[1].name, "North, gate");
  EXPECT_EQ(map[2].name, "Two lines") << "a line break in a name becomes a blank";
  EXPECT_EQ(map[3].name, "");
  EXPECT_EQ(map[3].x, 0) << "unused addresses lie off the map";
  std::string dat = ReadFile(dir / "out" / "pelgo.dat");
  // The first LF of the file has to be the one that ends the first CR LF pair, so a bare LF before
  // it fails here.
  EXPECT_EQ(dat.find('\n'), dat.find("\r\n") + 1) << "CR LF line ends";

  // The map is read from the directory out, but the name after -o is resolved in the working
  // directory, so routes.csv appears beside stops.csv. With a file as target nothing goes to
  // standard output.
  ChildResult exported = RunData(dir.path(), {"export", "out", "-o", "routes.csv"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "");
  std::vector<CsvRow> rows = ParseCsv(ReadFile(dir / "routes.csv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].size(), 10u) << "degrees give kilometres too";
  EXPECT_EQ(rows[0][8], "leg_km");
  for (size_t i = 1; i < rows.size(); ++i) {
    double leg = std::stod(rows[i][6]), leg_km = std::stod(rows[i][8]);
    EXPECT_GT(leg, 0);
    EXPECT_GT(leg_km, 0);
    // The two addresses land on different routes, so each is the first of its route and the
    // running distance equals the single leg. The fields are compared as text, which also holds
    // their format equal.
    EXPECT_EQ(rows[i][7], rows[i][6]) << "one address per route";
  }
}

TEST(DataImportTest, DegreesAcrossTheAntimeridianStayTogether) {
  TempDir dir;
  // 0.1 degrees of longitude at the equator are 11.12 km; the set spans 0.2 degrees.
  WriteFile(dir / "stops.csv",
            "name,lat,lon\n"
            "Depot,0,179.95\n"
            "West,0,179.85\n"
            "East,0,-179.95\n"
            "North,0.05,179.95\n");
  ASSERT_EQ(RunData(dir.path(), {"import", "stops.csv"}).status, 0);
  MapPoints map = ReadMap(dir / "pelgo.dat");
  // Longitude -179.95 has to count as 180.05, so the set runs from 179.85 to 180.05. Those 0.2
  // degrees are spread over x = 10 to 509, and the depot in the middle falls on 10 + 499 / 2 =
  // 259.5, which may round either way.
  EXPECT_EQ(map[1].x, 10) << "West at the left edge";
  EXPECT_EQ(map[2].x, 509) << "East at the right edge, not across the world";
  EXPECT_NEAR(map[0].x, 259.5, 0.5) << "the depot halfway";
  EXPECT_EQ(map[1].y, map[2].y);
  // 0.05 of 0.2 degrees is a quarter of the width, 499 / 4 = 124.75, rounded to 125. The
  // difference is positive, so y grows towards the north.
  EXPECT_EQ(map[3].y - map[0].y, 125) << "same scale both ways: 0.05 degrees are 499 / 4 units";

  ChildResult exported = RunData(dir.path(), {"export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::vector<CsvRow> rows = ParseCsv(exported.out);
  int seen = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    // The row is found by its name, because the route that East was put on does not matter here.
    if (rows[i][3] != "East") continue;
    ++seen;
    // 0.2 degrees (22.239 km) fill 499 units; rounding to whole units costs at most half one.
    double leg = std::stod(rows[i][6]), leg_km = std::stod(rows[i][8]);
    EXPECT_NEAR(leg_km, leg * 22.239 / 499, 0.002);
    // From the depot at 259 or 260 to East at 509 the leg is 250 or 249 units, which is about
    // 11.142 or 11.097 km. Both lie within 0.03 of the true 11.12 km.
    EXPECT_NEAR(leg_km, 11.12, 0.03);
  }
  // Without this count the test would pass even if no row named East had been exported, since the
  // loop would then check nothing.
  EXPECT_EQ(seen, 1);
}

TEST(DataImportTest, OnePlaceDividesByNothing) {
  struct Case {
    const char* csv;
    int address_1_x;  // 0: unused, off the map
  };
  // Both inputs have an extent of zero in x and y, so a scale taken from the extent would divide
  // by zero. In the first the only row becomes the depot and no address is left; in the second all
  // three stops share one point.
  for (const Case& c :
       {Case{"name,x,y\nOnly,3,4\n", 0}, Case{"name,x,y\nA,3,4\nB,3,4\nC,3,4\n", 260}}) {
    SCOPED_TRACE(c.csv);
    TempDir dir;
    WriteFile(dir / "stops.csv", c.csv);
    ChildResult imported = RunData(dir.path(), {"import", "stops.csv"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    MapPoints map = ReadMap(dir / "pelgo.dat");
    // The middle of the x range 10 to 509 is 259.5, which becomes 260. Address 1 of the second
    // case has to land on the same column as the depot.
    EXPECT_EQ(map[0].x, 260) << "in the middle of the free part of the map";
    EXPECT_EQ(map[0].y, 261);
    EXPECT_EQ(map[1].x, c.address_1_x);
    EXPECT_EQ(RunData(dir.path(), {"check"}).status, 0);
    EXPECT_EQ(RunProgram(dir.path(), "1o").status, 0);
  }
}

TEST(DataImportTest, NamesOfNumbersAloneCannotBeTakenForRecords) {
  TempDir dir;
  WriteFile(dir / "stops.csv", "name,x,y\n12,0,0\n3 $4,1,1\nNo. 5,2,2\n");
  ChildResult imported = RunData(dir.path(), {"import", "stops.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The message counts every changed name but quotes only the first as its example. "3 $4" counts
  // as well, while "No. 5" has letters and stays as it is.
  EXPECT_NE(imported.out.find("pelgo-data: 2 names made of numbers alone (as 12) written with # "
                              "before (#12)"),
            std::string::npos)
      << imported.out;
  MapPoints map = ReadMap(dir / "pelgo.dat");
  EXPECT_EQ(map[0].name, "#12");
  EXPECT_EQ(map[1].name, "#3 $4");
  EXPECT_EQ(map[2].name, "No. 5");
  EXPECT_EQ(RunData(dir.path(), {"check"}).status, 0) << "no numbers after a record";
}

std::string StopsCsv(int addresses) {
  std::string csv = "name,x,y\nDepot,0,0\n";
  for (int k = 1; k <= addresses; ++k) {
    // The stops fill a grid eleven wide, so no two share a place and none falls on the depot at
    // (0, 0): k = 12 gives (1, 1) and k = 120 gives (10, 10).
    csv += "S" + std::to_string(k) + "," + std::to_string(k % 11) + "," + std::to_string(k / 11) +
           "\n";
  }
  return csv;
}

TEST(DataImportTest, MoreThan120StopsAreRefusedAndNothingIsWritten) {
  TempDir dir;
  WriteFile(dir / "stops.csv", StopsCsv(121));
  ChildResult refused = RunData(dir.path(), {"import", "stops.csv"});
  EXPECT_EQ(refused.status, 65);
  EXPECT_EQ(refused.err,
            "pelgo-data: stops.csv: 121 stops besides the depot; the map holds at most 120, so "
            "nothing was written\n");
  // The directory listing, and not just the message, shows that the refusal came before any output
  // file was created.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"stops.csv"});

  // Exactly 120 stops is the largest set that fits. This import needs no --force, because the
  // refused one left no pelgo.dat behind.
  WriteFile(dir / "stops.csv", StopsCsv(120));
  ChildResult full = RunData(dir.path(), {"import", "stops.csv"});
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(ReadMap(dir / "pelgo.dat")[120].name, "S120");
  EXPECT_EQ(RunData(dir.path(), {"check"}).status, 0);
}

TEST(DataImportTest, ExistingFilesAreKeptWithoutForce) {
  TempDir dir;
  WriteFile(dir / "a.csv", "name,x,y\nDepot,0,0\nOne,1,1\n");
  // The second input has one stop more than the first, so its map file must differ. The comparison
  // after the forced import relies on that.
  WriteFile(dir / "b.csv", "name,x,y\nDepot,0,0\nOne,1,1\nTwo,2,0\n");
  ASSERT_EQ(RunData(dir.path(), {"import", "a.csv"}).status, 0);
  std::string dat = ReadFile(dir / "pelgo.dat"), in = ReadFile(dir / "pelgo.in");
  WriteFile(dir / "pelgo.out", "saved");

  ChildResult refused = RunData(dir.path(), {"import", "b.csv"});
  EXPECT_EQ(refused.status, 73);
  EXPECT_EQ(refused.err,
            "pelgo-data: pelgo.dat exists; nothing was written (--force replaces pelgo.dat and "
            "pelgo.in and moves pelgo.out aside)\n");
  EXPECT_EQ(ReadFile(dir / "pelgo.dat"), dat);
  EXPECT_EQ(ReadFile(dir / "pelgo.in"), in);

  ChildResult forced = RunData(dir.path(), {"import", "b.csv", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(ReadFile(dir / "pelgo.dat"), dat);
  EXPECT_EQ(ReadFile(dir / "pelgo.out.1"), "saved") << "the old routes are moved aside";
  EXPECT_FALSE(fs::exists(dir / "pelgo.out"));
  // The full listing also shows that a finished import leaves no temporary files and no .old
  // copies.
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"a.csv", "b.csv", "pelgo.dat", "pelgo.in", "pelgo.out.1"}));
}

TEST(DataImportTest, BadCsvGivesAClearMessage) {
  struct Case {
    // The message is stored without the program's name in front and without the line end. The loop
    // below adds both, and the list of languages where the message is about missing columns.
    const char* csv;
    int status;
    const char* err;
  };
  const std::string names = " (pelgo-data(1) lists the names in German, French, Spanish and Dutch)";
  // Row numbers count the header as row 1 and include blank lines: in the input with 48.78.2 the
  // rows are header, A, a blank line and B, so the error is in row 4. Each message that names a
  // separator also shows which one was detected.
  const Case cases[] = {
      {"", 65, "stops.csv: the file is empty; it needs a header row and a row for each stop"},
      {"name,x\nA,1\n", 65,
       "stops.csv row 1: the header (name, x) has no coordinate columns (fields separated by "
       "commas); call them latitude and longitude, or x and y"},
      {"x,y\n1,2\n", 65,
       "stops.csv row 1: the header (x, y) has no name column (fields separated by commas); call "
       "one name, stop, label or address"},
      {"Ort;Breite;L\xC3\xA4nge\nA;1;2\n", 65,
       "stops.csv row 1: the header (Ort, Breite, L\xC3\xA4nge) has no name column (fields "
       "separated by semicolons); call one name, stop, label or address"},
      {"name,x,y\n", 65, "stops.csv: no stops after the header row (fields separated by commas)"},
      {"name,x,y\nA,1,2\nB,one,2\n", 65,
       "stops.csv row 3, column x: \"one\" is not a number (fields separated by commas); write a "
       "coordinate as 1250.5 or 1250,5"},
      {"Name;Breite;L\xC3\xA4nge\r\nA;48,1;9,2\r\n\r\nB;48.78.2;9,1\r\n", 65,
       "stops.csv row 4, column Breite: \"48.78.2\" is not a number (fields separated by "
       "semicolons); write degrees as 48.782 or 48,782"},
      {"name\tlat\tlon\nA\t1\t2,5,1\n", 65,
       "stops.csv row 2, column lon: \"2,5,1\" is not a number (fields separated by tabs); write "
       "degrees as 48.782 or 48,782"},
      {"name,lat,lon\nA,91,2\n", 65,
       "stops.csv row 2, column lat: 91 is outside -90..90 (fields separated by commas); is it "
       "the longitude?"},
      {"name,x,y,depot\nA,1,2,1\nB,1,2,yes\n", 65,
       "stops.csv rows 2 and 3, column depot: both are marked as the depot"},
      {"name,x,y\nA,1,2\n\"B,1,2\n", 65,
       "stops.csv row 3: a quote is never closed, or stands inside a field that is not quoted "
       "(fields separated by commas); quote a whole field and double the quotes in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    TempDir dir;
    WriteFile(dir / "stops.csv", c.csv);
    ChildResult result = RunData(dir.path(), {"import", "stops.csv"});
    EXPECT_EQ(result.status, c.status);
    std::string err = std::string("pelgo-data: ") + c.err;
    // The open bracket matters in this search: "the header (name, x)" gets the list of languages,
    // while "the header row (fields" of the input without stops does not.
    if (err.find("the header (") != std::string::npos) err += names;
    EXPECT_EQ(result.err, err + "\n");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"stops.csv"});
  }
  TempDir dir;
  // The status tells the kinds of failure apart: 66 when an input file is not there, 64 when
  // import is given no file at all, and 65 in the table above for content that cannot be used.
  EXPECT_EQ(RunData(dir.path(), {"import", "missing.csv"}).status, 66);
  EXPECT_EQ(RunData(dir.path(), {"import"}).status, 64);
  EXPECT_EQ(RunData(dir.path(), {"export"}).status, 66) << "no pelgo.dat";
}

// Five towns as spreadsheets write them: each dialect must give the files of the plain one.
struct Town {
  const char* name;  // UTF-8
  // The coordinates stay text, so a dialect can swap the decimal point for a comma without
  // changing a digit.
  const char* lat;
  const char* lon;
};
// Two names are split into adjacent literals because the next letter, b or c, is a hex digit and
// would otherwise be read as part of the \x escape before it.
const Town kTowns[] = {{"Freiburg im Breisgau", "47.99590", "7.85222"},
                       {"M\xC3\xBCllheim", "47.80800", "7.63000"},
                       {"\xC3\x9C"
                        "berlingen",
                        "47.76770", "9.15910"},
                       {"Bad S\xC3\xA4"
                        "ckingen",
                        "47.55370", "7.94610"},
                       {"L\xC3\xB6rrach", "47.61560", "7.66140"}};

// UTF-8 of Latin-1's range to Latin-1.
std::string ToLatin1(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte C3 covers U+00C0 to U+00FF, whose Latin-1 byte is the second byte plus 0x40:
    // C3 BC becomes FC. Other bytes are copied unchanged, so input to this function may hold only
    // ASCII and such pairs. A C3 at the very end has no partner and is copied too.
    if (c == 0xC3 && i + 1 < text.size()) {
      out += static_cast<char>(static_cast<unsigned char>(text[++i]) + 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(DataImportTest, SpreadsheetDialectsGiveTheSameFiles) {
  TempDir plain;
  {
    std::string csv = "name,lat,lon\n";
    for (const Town& t : kTowns) csv += std::string(t.name) + "," + t.lat + "," + t.lon + "\n";
    WriteFile(plain / "towns.csv", csv);
    ChildResult imported = RunData(plain.path(), {"import", "towns.csv"});
    ASSERT_EQ(imported.status, 0) << imported.err;
  }
  const std::string dat = ReadFile(plain / "pelgo.dat"), in = ReadFile(plain / "pelgo.in");
  // Every dialect is compared with this one file, so it has to hold the right UTF-8 itself;
  // otherwise all of them could agree on a wrong name.
  ASSERT_NE(dat.find("M\xC3\xBCllheim"), std::string::npos);

  // Headers: name, latitude, longitude, in English, German, French, Spanish and Dutch.
  const char* headers[][3] = {{"Name", "Latitude", "Longitude"},
                              {"Name", "Breite", "L\xC3\xA4nge"},
                              {"Nom", "Latitude", "Longitude"},
                              {"Nombre", "Latitud", "Longitud"},
                              {"Naam", "Breedtegraad", "Lengtegraad"}};
  const char separators[] = {',', ';', '\t'};
  enum Encoding { kUtf8, kBom, kLatin1 };
  // The loops give 3 * 2 * 3 * 2 = 36 files. Header language and trailing rows are not loops of
  // their own but rotate with this counter, every fifth and every third file, which keeps the
  // number of child processes down.
  int combination = 0;
  for (char sep : separators) {
    for (bool decimal_comma : {false, true}) {
      for (Encoding encoding : {kUtf8, kBom, kLatin1}) {
        for (const char* eol : {"\n", "\r\n"}) {
          const char* const* header = headers[combination % 5];
          const bool trailing_empty_rows = combination % 3 == 0;
          ++combination;
          std::string s(1, sep);
          std::string csv = std::string(header[0]) + s + header[1] + s + header[2] + eol;
          for (const Town& t : kTowns) {
            // Each coordinate must contain a point, as all in kTowns do, since the result of find
            // is used as an index unchecked. 47.99590 becomes 47,99590, and where the comma also
            // separates fields it is quoted so that it stays one field.
            auto number = [&](std::string text) {
              if (!decimal_comma) return text;
              text[text.find('.')] = ',';
              return sep == ',' ? "\"" + text + "\"" : text;
            };
            csv += std::string(t.name) + s + number(t.lat) + s + number(t.lon) + eol;
          }
          // Three lines are added: one of separators alone, one fully blank and one with a blank
          // between separators. The report counts two skipped rows, so the fully blank line is not
          // among them.
          if (trailing_empty_rows) csv += s + s + eol + eol + s + " " + s + eol;
          if (encoding == kLatin1) csv = ToLatin1(csv);
          if (encoding == kBom) csv = "\xEF\xBB\xBF" + csv;
          SCOPED_TRACE(csv);
          TempDir dir;
          WriteFile(dir / "towns.csv", csv);
          ChildResult imported = RunData(dir.path(), {"import", "towns.csv"});
          ASSERT_EQ(imported.status, 0) << imported.err;
          EXPECT_EQ(ReadFile(dir / "pelgo.dat"), dat);
          EXPECT_EQ(ReadFile(dir / "pelgo.in"), in);
          // Comparing two booleans checks both directions: the note must appear for Latin-1 and
          // must be absent for the UTF-8 files. The town names always hold bytes above 127, so a
          // Latin-1 file is never plain ASCII.
          EXPECT_EQ(imported.out.find("read as Latin-1 (Windows-1252) and converted to UTF-8") !=
                        std::string::npos,
                    encoding == kLatin1)
              << imported.out;
          EXPECT_EQ(imported.out.find("2 rows of empty fields skipped") != std::string::npos,
                    trailing_empty_rows)
              << imported.out;
        }
      }
    }
  }
}

TEST(DataImportTest, ANameColumnWinsOverAnAddressAndDryRunWritesNothing) {
  TempDir dir;
  WriteFile(dir / "stops.csv",
            "id,Address,Phone,Longitude,Latitude,Name,Population\n"
            "1,Hauptstr. 1,0761,7.85,47.99,Freiburg,230000\n"
            "2,Markt 2,07631,7.63,47.80,M\xC3\xBCllheim,19000\n");
  ChildResult dry = RunData(dir.path(), {"import", "stops.csv", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"stops.csv"});
  EXPECT_NE(dry.out.find("  depot (row 2) at ("), std::string::npos) << dry.out;
  // No row is marked as the depot, so the first stop takes that place. Row numbers are those of
  // the CSV with the header as row 1, hence row 2 for the depot and row 3 for address 1.
  EXPECT_NE(dry.out.find("): Freiburg\n  address 1 (row 3) at ("), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("): M\xC3\xBCllheim\n  route 1: 1\n  route 2:\n"), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("pelgo-data: would write pelgo.dat (the depot and 1 addresses)"),
            std::string::npos);
  EXPECT_NE(dry.out.find("; 1 map unit is "), std::string::npos) << "the map's scale";
  EXPECT_NE(dry.out.find("pelgo-data: nothing was written (--dry-run)\n"), std::string::npos);

  // The real import succeeds without --force only because the dry run before it created nothing.
  ChildResult imported = RunData(dir.path(), {"import", "stops.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(ReadMap(dir / "pelgo.dat")[1].name, "M\xC3\xBCllheim");
  // With a map now in place, a dry run still ends with status 0, but it has to announce the
  // refusal that the same command would meet without --dry-run.
  ChildResult again = RunData(dir.path(), {"import", "stops.csv", "--dry-run"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("; and without --dry-run: pelgo.dat exists; nothing was written"),
            std::string::npos)
      << again.out;
}

}  // namespace
}  // namespace pelgo_test
