// The check runs the program's reading of both files (data_files.cpp), then looks at what was
// read for the mistakes that load without a failure but do not give what the files seem to say.
#include "tools/check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "data/address_map.h"
#include "data/route_set.h"
#include "platform/host.h"
#include "screen/map_view.h"
#include "tools/data_files.h"
#include "tools/file_output.h"

namespace pelgo_data {

namespace {

constexpr int kShownPerKind = 8;  // findings of one kind in one file before they are summed up

struct Finding {
  int Line;     // 0: the file as a whole
  int Failure;  // 0: a warning
  std::string Text;
};

// Findings of one file, in the order of its lines.
class FileReport {
 public:
  explicit FileReport(std::string name) : name_(std::move(name)) {}

  // Counts every finding under its kind but stores only the first kShownPerKind. With ten of one
  // kind, eight are stored, hidden_ holds 2 and per_kind_ holds 10. The kind text is the map key
  // and is also quoted in the summary line, so two checks that pass the same text share one limit.
  void Warn(const char* kind, int line, std::string text) {
    if (++per_kind_[kind] > kShownPerKind) {
      ++hidden_[kind];
      return;
    }
    findings_.push_back({line, 0, std::move(text)});
  }
  // Failures bypass the per-kind limit and are not part of Warnings(); RunCheck takes its result
  // from the FileFailure itself.
  void Fail(int failure, int line, std::string text) {
    findings_.push_back({line, failure, std::move(text)});
  }

  // Includes the findings that were counted but not stored, because per_kind_ grows before the
  // limit is tested.
  int Warnings() const {
    int n = 0;
    for (const auto& [kind, count] : per_kind_) n += count;
    return n;
  }

  // Call it once, after the last Warn and Fail: the summaries are appended to findings_ itself, so
  // a second call would append and print them again.
  void Print(std::ostream& out) {
    for (const auto& [kind, count] : hidden_) {
      findings_.push_back({0, 0, std::to_string(count) + " more like \"" + kind + "\""});
    }
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const Finding& a, const Finding& b) { return a.Line < b.Line; });
    for (const Finding& f : findings_) {
      out << name_;
      if (f.Line > 0) out << " line " << f.Line;
      if (f.Failure != 0) {
        char code[8];
        // Three digits with leading zeros, so failure 2 is shown as 002. The remainder has at most
        // three digits and a sign, which fits the buffer with its terminator.
        snprintf(code, sizeof code, "%03d", f.Failure % 1000);
        out << ": failure " << f.Failure << ": " << f.Text
            << "; the program stops here with \"Runtime error " << code << "\"\n";
      } else {
        out << ": warning: " << f.Text << "\n";
      }
    }
  }

 private:
  std::string name_;
  std::vector<Finding> findings_;
  std::map<std::string, int> per_kind_, hidden_;
};

std::string PointText(int p) {
  return p == 0 ? "the depot" : "address " + std::to_string(p);
}

std::string At(int x, int y) {
  // Appended piece by piece: g++ 12 at -O3 warns wrongly on "literal" + temporary string.
  std::string text = "(";
  text += std::to_string(x);
  text += ", ";
  text += std::to_string(y);
  text += ")";
  return text;
}

// "5, 9..12, 17"
std::string ListOf(const std::vector<int>& ids) {
  // ids must be ascending for the runs to be found. For 5, 9, 10, 11, 12, 17 the second round
  // starts at i = 1, moves j on to 4 and writes "9..12"; the next round starts at 17.
  std::string text;
  for (size_t i = 0; i < ids.size();) {
    size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(ids[i]);
    // A run of just two is written as "5, 6"; the dots are for three or more.
    if (j > i) text += (j == i + 1 ? ", " : "..") + std::to_string(ids[j]);
    i = j + 1;
  }
  return text;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Line ends the program does not see: it ends a line at CR or CR LF only.
void CheckLineEnds(const SourceText& source, FileReport& report) {
  const std::string& b = source.Bytes;
  std::vector<int> lf_lines;
  bool any_cr = false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '\r') any_cr = true;
    // An LF counts only without a CR right before it. The test for i == 0 comes first so that a
    // file starting with LF does not look at the byte before its start.
    if (b[i] == '\n' && (i == 0 || b[i - 1] != '\r')) lf_lines.push_back(source.LineAt(i));
  }
  if (lf_lines.empty()) return;
  // Without a single CR, one finding for the whole file says it all; in a mixed file the finding
  // points at the first bare LF and gives the number of them.
  if (!any_cr) {
    report.Warn("line ends", 0,
                "the lines end in LF only; the program ends a line only at CR or CR LF, so it "
                "reads the whole file as one line (save it with CR LF line ends)");
  } else {
    report.Warn("line ends", lf_lines[0],
                "this line ends in LF only (" + Plural(lf_lines.size(), "line", "lines") +
                    " in all); the program ends a line only at CR or CR LF, so it reads such a "
                    "line and the next as one");
  }
}

// A number whose value does not fit in 16 bits reads as its low 16 bits.
void CheckWrap(const ReadValue& v, const char* what, FileReport& report) {
  long long full;
  // full is set only once TokenValue has succeeded, so the order of these tests matters. For the
  // token 70000, full is 70000 and the value read is 70000 - 65536 = 4464; they differ, so it is
  // reported.
  if (!v.Present || !TokenValue(v.Token, full) || full == v.Value) return;
  report.Warn("reads as its low 16 bits", v.Line,
              std::string(what) + " " + v.Token + " reads as " + std::to_string(v.Value) +
                  ": the program keeps only the low 16 bits of a number (-32768..32767)");
}

// Where reading stopped: a Ctrl-Z that cut the file short.
void CheckCtrlZ(const SourceText& source, size_t end, FileReport& report) {
  size_t z = source.Bytes.find('\x1A');
  // A mark beyond the offset where reading stopped had no effect on what was read.
  if (z == std::string::npos || z > end) return;
  // A mark followed by nothing but blanks, line ends or more marks cuts nothing off, so it gives
  // no warning.
  size_t next = source.Bytes.find_first_not_of(" \t\r\n\x1A", z);
  if (next == std::string::npos) return;
  report.Warn("Ctrl-Z", source.LineAt(z),
              "a Ctrl-Z (an end-of-file mark) stands here; the program reads nothing after it");
}

// The numbers of the text after where reading stopped, one per line as the route file has
// them; for the map, records.
int NumbersAfter(const SourceText& source, size_t from, int& first_line) {
  // Only the first token of each line is looked at: "12 5 7" followed by a line "30" counts as 2.
  // A line that starts with something else is passed over without ending the search. If from lies
  // inside a line, the remainder of that line is treated as a line. first_line stays 0 when
  // nothing is found.
  int count = 0;
  first_line = 0;
  const std::string& b = source.Bytes;
  size_t i = from;
  while (i < b.size()) {
    // This also skips empty lines and the LF of a CR LF pair, since the step at the end of the
    // loop moves past one character only.
    size_t start = b.find_first_not_of(" \t\r\n", i);
    if (start == std::string::npos || b[start] == '\x1A') break;
    // The token runs to the next blank or control character. Bytes are compared as unsigned, so
    // those above 127 belong to the token even where char is signed.
    size_t end = start;
    while (end < b.size() && static_cast<unsigned char>(b[end]) > ' ') ++end;
    long long value;
    if (TokenValue(b.substr(start, end - start), value)) {
      if (count++ == 0) first_line = source.LineAt(start);
    }
    size_t line_end = b.find_first_of("\r\n", end);
    i = line_end == std::string::npos ? b.size() : line_end + 1;
  }
  return count;
}

// The visible map and what covers it, in map units (y up: row 0 is map y 500).
constexpr int kMapMinX = 0, kMapMaxX = pelgo::kScreenWidth - 1;
// ScreenY undoes itself, 500 - (500 - y) = y, so it also turns a screen row into a map y. The
// lowest row, 479, gives 21 and row 0 gives 500; the flip swaps minimum and maximum.
// CheckTogether's messages spell out these ranges and must change along with the constants.
constexpr int kMapMinY = pelgo::ScreenY(pelgo::kScreenHeight - 1), kMapMaxY = pelgo::ScreenY(0);
// Row 137, the panel's last, gives map y 363. The panel's other edges are the edges of the screen,
// so they have no constants here.
constexpr int kPanelMinX = pelgo::kPanelX, kPanelMinY = pelgo::ScreenY(pelgo::kPanelBottom);
constexpr int kStatusMinX = pelgo::kStatusX1, kStatusMaxX = pelgo::kStepTextX2;
// The status field starts at row 470, which is map y 30, and reaches down to the bottom of the
// map.
constexpr int kStatusMaxY = pelgo::ScreenY(pelgo::kStatusY1);

bool OnMap(int x, int y) {
  return x >= kMapMinX && x <= kMapMaxX && y >= kMapMinY && y <= kMapMaxY;
}

// Goes through the records in file order for findings tied to a line, then, if the read succeeded,
// looks for points without a record and for text left over at the end. Positions are left to
// CheckTogether, which knows the points the routes use.
void CheckMap(const MapFile& map, FileReport& report) {
  CheckLineEnds(map.Source, report);
  CheckCtrlZ(map.Source, map.EndOffset, report);
  // The line where each index was first seen; 0 means not yet.
  std::vector<int> first_line(kPoints, 0);
  size_t complete = 0;
  bool ended = false;
  for (size_t i = 0; i < map.Records.size(); ++i) {
    const MapRecord& rec = map.Records[i];
    bool whole = rec.Index.Present && rec.X.Present && rec.Y.Present;
    // Only the first incomplete record is reported, with the number of complete ones before it:
    // after 100 complete records the message speaks of the other 21.
    if (!whole && !ended) {
      ended = true;
      size_t missing = kPoints - complete;
      report.Warn("ends early", rec.Index.Line,
                  "the file ends after " + Plural(complete, "complete record", "complete records") +
                      "; the program reads the other " + std::to_string(missing) +
                      " as index 0 at (0, 0), which puts the depot at (0, 0)");
    }
    if (whole) ++complete;
    CheckWrap(rec.Index, "index", report);
    CheckWrap(rec.X, "x", report);
    CheckWrap(rec.Y, "y", report);
    int p = rec.Index.Value;
    // A record the file no longer holds reads as index 0; without the test for Present it would be
    // reported as a repeat of the depot. The range test protects the lookup in first_line.
    if (!rec.Index.Present || p < 0 || p >= kPoints) continue;
    if (first_line[p] != 0) {
      report.Warn("index again", rec.Index.Line,
                  "index " + std::to_string(p) + " again (also on line " +
                      std::to_string(first_line[p]) + "); the program keeps the later " +
                      At(rec.X.Value, rec.Y.Value) + " for " + PointText(p));
    } else {
      // Set at the first sight only, so a third record for the same index still names the line of
      // the first.
      first_line[p] = rec.Index.Line;
    }
    std::string first;
    bool all_numbers;
    // Needs a whole record, since the message speaks of what follows its third number. all_numbers
    // is looked at only after FirstIsNumber has returned true.
    if (whole && FirstIsNumber(rec.Rest, first, all_numbers) && all_numbers) {
      report.Warn("numbers after the record", rec.Y.Line,
                  "more numbers after this record's third (" + first +
                      " ...); the program ignores the rest of the line, so a record there is "
                      "never read");
    }
  }
  // After a failure the reading is incomplete, and points whose records were not reached would be
  // listed as missing.
  if (map.Failed()) return;
  std::vector<int> missing;
  for (int p = 0; p < kPoints; ++p) {
    if (map.RecordOf[p] < 0) missing.push_back(p);
  }
  // The list is ascending, so the depot can only be its first entry. It gets its own warning and
  // is then removed, which leaves addresses alone for the list below.
  if (!missing.empty() && missing[0] == 0) {
    report.Warn("no record", 0, "no record for the depot (index 0); it stays at (0, 0)");
    missing.erase(missing.begin());
  }
  if (!missing.empty()) {
    report.Warn(
        "no record", 0,
        std::string(missing.size() == 1 ? "no record for address " : "no record for addresses ") +
            ListOf(missing) + "; " + (missing.size() == 1 ? "it stays" : "they stay") +
            " at (0, 0), off the visible map");
  }
  int line;
  int extra = NumbersAfter(map.Source, map.EndOffset, line);
  if (extra > 0) {
    report.Warn("after the last record", line,
                "more records follow the 121st; the program never reads them");
  }
}

// The routes' findings that need only the route file.
void CheckRoutes(const RouteFile& routes, FileReport& report) {
  CheckLineEnds(routes.Source, report);
  CheckCtrlZ(routes.Source, routes.EndOffset, report);
  bool ended = false;
  int missing = 0;
  // Examines one number of the route file, whether count or address. It shares ended and missing
  // with the whole function: the first absent number gives the warning, later ones are just
  // counted for the total further down.
  auto look = [&](const ReadValue& v, const std::string& rest, const std::string& what,
                  const char* wrap_what) {
    if (!v.Present) {
      ++missing;
      if (!ended) {
        ended = true;
        report.Warn("ends early", v.Line,
                    "the file ends before " + what +
                        "; the program reads each missing number as 0: a count as an empty "
                        "route, an address as the depot");
      }
      return;
    }
    CheckWrap(v, wrap_what, report);
    // Text after an LF stands on the next line for an editor; LF-only ends are reported apart.
    std::string first;
    bool all_numbers;
    // Here a number at the start of the rest is enough for a warning; unlike in CheckMap,
    // all_numbers is not consulted.
    if (FirstIsNumber(rest.substr(0, rest.find('\n')), first, all_numbers)) {
      report.Warn("two numbers on a line", v.Line,
                  "two numbers on one line (" + v.Token + " " + first +
                      "); the program reads the first as " + what +
                      " and ignores the rest of the line");
    }
  };
  int sum = 0;
  for (int r = 1; r <= routes.RoutesRead; ++r) {
    std::string route = "route " + std::to_string(r);
    look(routes.Count[r], routes.CountRest[r], route + "'s count", "count");
    sum += routes.Count[r].Value;
    for (size_t j = 0; j < routes.Points[r].size(); ++j) {
      const ReadValue& v = routes.Points[r][j];
      look(v, routes.PointRest[r][j], route + "'s address " + std::to_string(j + 1), "address");
      // An absent address also has the value 0, but look has already dealt with it, so only a 0
      // that stands in the file is reported as the depot.
      if (v.Present && v.Value == 0) {
        report.Warn(
            "the depot in a route", v.Line,
            "address 0 is the depot: " + route + " visits it at position " + std::to_string(j + 1));
      }
    }
  }
  if (routes.Failed()) return;
  if (missing > 0) {
    // Example: the file holds count 2 with two addresses, count 1 with one address, and ends. sum
    // is 3, so 7 numbers are called for; the counts of routes 3 and 4 are missing, which leaves 5
    // in the file.
    report.Warn("ends early", 0,
                "the counts call for " + std::to_string(4 + sum) + " numbers (4 counts and " +
                    std::to_string(sum) + " addresses); the file holds " +
                    std::to_string(4 + sum - missing));
  }
  int line;
  int extra = NumbersAfter(routes.Source, routes.EndOffset, line);
  if (extra > 0) {
    report.Warn("after route 4", line,
                std::to_string(extra) + " more " +
                    (extra == 1 ? "number follows" : "numbers follow") +
                    " route 4's last address; the program never reads " +
                    (extra == 1 ? "it" : "them") + ": the counts (" + std::to_string(sum) +
                    " addresses in all) do not match the lines that follow them");
  }
  if (sum > kMaxCount) {
    report.Warn(
        "counts over 120", routes.Count[4].Line,
        "the four counts add up to " + std::to_string(sum) + ", more than the 120 addresses");
  }
  // Addresses in more than one place.
  struct Place {
    // Route 0 marks an address not met so far, since routes are numbered from 1.
    int Route = 0, Position = 0, Line = 0;
  };
  std::vector<Place> first(kPoints);
  for (int r = 1; r <= kRoutes; ++r) {
    for (size_t j = 0; j < routes.Points[r].size(); ++j) {
      const ReadValue& v = routes.Points[r][j];
      // Absent numbers and visits to the depot have had their own warnings. The lookup below needs
      // addresses under kPoints, so this loop must stay behind the return for a failed read.
      if (!v.Present || v.Value <= 0) continue;
      Place& f = first[v.Value];
      // The first place is kept, so each later visit is reported against it and not against the
      // visit just before.
      if (f.Route == 0) {
        f = {r, static_cast<int>(j + 1), v.Line};
        continue;
      }
      report.Warn("address again", v.Line,
                  "address " + std::to_string(v.Value) + " again, in route " + std::to_string(r) +
                      " at position " + std::to_string(j + 1) + " (already in route " +
                      std::to_string(f.Route) + " at position " + std::to_string(f.Position) +
                      ", line " + std::to_string(f.Line) + ")");
    }
  }
}

// The findings that need both files: positions, lengths, unused addresses; and the summary.
void CheckTogether(const MapFile& map, const RouteFile& routes, bool routes_usable,
                   FileReport& map_report, FileReport& route_report, std::ostream& out) {
  // Without usable routes every point counts as used, so all positions and distances are checked.
  // With them, points in no route are left out of the position and distance warnings, and the
  // depot always takes part.
  std::vector<bool> used(kPoints, !routes_usable);
  used[0] = true;
  if (routes_usable) {
    for (int r = 1; r <= kRoutes; ++r) {
      for (const ReadValue& v : routes.Points[r]) used[v.Value] = true;
    }
  }
  int on_map = 0;
  // An address without a record is at (0, 0); y 0 is below the map's lowest 21, so it is not
  // counted.
  for (int p = 1; p < kPoints; ++p) on_map += OnMap(map.X[p], map.Y[p]);
  out << "pelgo.dat: the depot at " << At(map.X[0], map.Y[0]) << "; " << on_map
      << " of the 120 addresses on the visible map\n";

  for (int p = 0; p < kPoints; ++p) {
    // Points without a record were already reported by CheckMap, and there is no line to point at.
    if (!used[p] || map.RecordOf[p] < 0) continue;
    int x = map.X[p], y = map.Y[p];
    int line = map.Records[static_cast<size_t>(map.RecordOf[p])].Index.Line;
    // This test must come first, because the two below leave out the limits that are the screen's
    // edges: a point at (700, 400) would pass the panel test although it is off the map.
    if (!OnMap(x, y)) {
      map_report.Warn("off the map", line,
                      PointText(p) + " at " + At(x, y) +
                          " is outside the visible map (x 0..639, y 21..500): it is not drawn, "
                          "and the lines to it run off the screen");
    } else if (x >= kPanelMinX && y >= kPanelMinY) {
      map_report.Warn("under the panel", line,
                      PointText(p) + " at " + At(x, y) +
                          " lies under the panel of numbers (x 520..639, y 363..500): its dot "
                          "and lines cover the numbers");
    } else if (x >= kStatusMinX && x <= kStatusMaxX && y <= kStatusMaxY) {
      map_report.Warn(
          "under the panel", line,
          PointText(p) + " at " + At(x, y) +
              " lies under the status field (x 520..599, y 21..30): the step count covers it "
              "during a search");
    }
  }

  // Distances beyond 16 bits.
  long long wrapped = 0;
  int wa = 0, wb = 0;
  for (int a = 0; a < kPoints; ++a) {
    for (int b = a + 1; b < kPoints; ++b) {
      // Each pair is tested once, with the unwrapped distance. WideDistance gets only the two ids
      // and not the MapFile, so the map must have been loaded before this function runs.
      if (!used[a] || !used[b] ||
          pelgo::WideDistance(static_cast<int16_t>(a), static_cast<int16_t>(b)) <= INT16_MAX)
        continue;
      // The first pair is kept as the example for the message; the others only add to the count,
      // so the file gets a single warning.
      if (wrapped++ == 0) wa = a, wb = b;
    }
  }
  if (wrapped > 0) {
    map_report.Warn("distance wraps", 0,
                    "the distance from " + PointText(wa) + " to " + PointText(wb) + " is " +
                        std::to_string(pelgo::WideDistance(static_cast<int16_t>(wa),
                                                           static_cast<int16_t>(wb))) +
                        ", more than 32767: the program's distances wrap in 16 bits (it uses " +
                        std::to_string(pelgo::DistanceTable[wa][wb]) + "); " +
                        std::to_string(wrapped) + (wrapped == 1 ? " pair" : " pairs") + " in all");
  }
  if (!routes_usable) return;

  // Addresses in no route fall into two groups: those on the map are probably forgotten and give a
  // warning, the others are only mentioned in the summary line.
  std::vector<int> unrouted;
  int unused = 0;
  for (int p = 1; p < kPoints; ++p) {
    if (used[p]) continue;
    if (map.RecordOf[p] >= 0 && OnMap(map.X[p], map.Y[p])) {
      unrouted.push_back(p);
    } else {
      ++unused;
    }
  }
  if (!unrouted.empty()) {
    route_report.Warn("in no route", 0,
                      std::string(unrouted.size() == 1 ? "address " : "addresses ") +
                          ListOf(unrouted) + (unrouted.size() == 1 ? " is" : " are") +
                          " on the map but in no route");
  }

  // The panel's arithmetic is repeated next to the exact one. sum16 and partial are cut to 16 bits
  // at every step and arrival is 32 bits wide, as in DrawMap; the types must match there for the
  // summary to show the panel's numbers.
  int16_t sum16 = 0;
  long long sum_true = 0;
  int32_t arrival = 0;
  int addresses = 0;
  for (int r = 1; r <= kRoutes; ++r) {
    int16_t len16 = pelgo::RouteLength(r);
    long long len_true = 0;
    int16_t partial = 0;  // the length up to each address, as the panel's total adds it
    const pelgo::Route& route = pelgo::RouteSet[r];
    // Legs run from position 0 to the last address, with no leg back added. Neither count nor ids
    // are tested here, so this must stay behind the return for unusable routes.
    for (int j = 1; j <= route.Count; ++j) {
      len_true += pelgo::WideDistance(route.Points[j - 1], route.Points[j]);
      partial = static_cast<int16_t>(partial +
                                     pelgo::DistanceTable[route.Points[j - 1]][route.Points[j]]);
      // Every address adds the length of the way up to it: legs 10, 20 and 5 give 10 + 30 + 35 =
      // 75. Wrapped lengths go in as they are: two legs of 20000 give 20000 and then -25536,
      // together -5536.
      arrival += partial;
    }
    addresses += routes.Count[r].Value;
    sum16 = static_cast<int16_t>(sum16 + len16);
    sum_true += len_true;
    out << "pelgo.in: route " << r << ": "
        << Plural(static_cast<size_t>(routes.Count[r].Value), "address", "addresses") << ", length "
        << len16 << "\n";
    // A difference comes from a single distance that wrapped or from the adding up.
    if (len_true != len16) {
      route_report.Warn("length wraps", routes.Count[r].Line,
                        "route " + std::to_string(r) + " is " + std::to_string(len_true) +
                            " long; the panel shows " + std::to_string(len16) +
                            " (lengths wrap in 16 bits, -32768..32767)");
    }
  }
  // The sum can wrap when no route does: four routes of 10000 make 40000, which is shown as
  // -25536.
  if (sum_true != sum16) {
    route_report.Warn("length wraps", 0,
                      "the four lengths add up to " + std::to_string(sum_true) +
                          "; the panel shows the sum as " + std::to_string(sum16));
  }
  out << "pelgo.in: " << Plural(static_cast<size_t>(addresses), "address", "addresses")
      << " on routes";
  if (unused > 0) out << " (" << unused << " more off the map and in no route: unused)";
  out << "; the panel shows a sum of " << sum16 << " and a total arrival of " << arrival << "\n";
}

// The program's description; for a malformed number, what a number may be.
void ReportFailure(const FileFailure& failure, FileReport& report) {
  // Number 0 means the file was read without a failure.
  if (failure.Number == 0) return;
  std::string text = failure.What;
  if (failure.Kind == FailureKind::Number) {
    text +=
        " (a number is an optional sign, then decimal digits or $ and hexadecimal digits, at "
        "most 32 characters, within 32 bits)";
  }
  report.Fail(failure.Number, failure.Line, text);
}

}  // namespace

// Reads both files, collects findings in one report per file and prints them, then states the
// result. Returns the number of the failure the program would stop with, otherwise 1 if there are
// warnings and 0 if there are none. CheckTogether writes its summary straight to out, so that
// comes before the findings of both reports.
int RunCheck(const std::string& dir, std::ostream& out) {
  std::string prefix = dir.empty() || dir == "." ? "" : dir + "/";
  MapFile map;
  RouteFile routes;
  // Both files are read even if the first fails, so that one run shows the findings of both. The
  // reads must come before CheckTogether, which also uses the map and routes held in namespace
  // pelgo.
  ReadMapFile(prefix + "pelgo.dat", map);
  ReadRouteFile(prefix + "pelgo.in", routes);

  FileReport map_report("pelgo.dat"), route_report("pelgo.in");
  // A file that could not be opened has no contents to check; its failure is still reported below.
  if (map.Failure.Kind != FailureKind::Open) CheckMap(map, map_report);
  if (routes.Failure.Kind != FailureKind::Open) CheckRoutes(routes, route_report);
  ReportFailure(map.Failure, map_report);
  ReportFailure(routes.Failure, route_report);

  // Positions and distances need a complete map. The routes may have failed: the flag then limits
  // the function to what the map alone can tell.
  if (!map.Failed()) {
    CheckTogether(map, routes, !routes.Failed(), map_report, route_report, out);
  }
  map_report.Print(out);
  if (map.Failed() && routes.Failure.Kind != FailureKind::Open) {
    out << "pelgo.in: (the program stops at pelgo.dat and never reads it; checked on its own)\n";
  }
  route_report.Print(out);

  std::vector<std::string> aside = FilesLeftAside(dir);
  // Files set aside are mentioned only when pelgo.dat cannot be opened.
  if (map.Failure.Kind == FailureKind::Open && !aside.empty()) {
    out << "pelgo.dat: an import was interrupted before it put the new pair in place; the old "
           "files wait as ";
    for (size_t i = 0; i < aside.size(); ++i) {
      // Three names come out as "a, b and c". The test for the first entry precedes the one for
      // the last, so a single name gets no "and".
      out << (i == 0                  ? ""
              : i + 1 == aside.size() ? " and "
                                      : ", ")
          << aside[i].substr(aside[i].rfind('/') + 1);
    }
    out << " (move them back without .old to use them)\n";
  }

  // The map's failure takes precedence, because the program reads pelgo.dat first and would not
  // get as far as the routes.
  const FileFailure& stop = map.Failed() ? map.Failure : routes.Failure;
  if (stop.Number != 0) {
    out << "result: the program would stop with failure " << stop.Number << " at "
        << (map.Failed() ? "pelgo.dat" : "pelgo.in") << "\n";
    return stop.Number;
  }
  // Findings beyond the limit per kind are included, so this can be more than the number of
  // warning lines printed.
  int warnings = map_report.Warnings() + route_report.Warnings();
  if (warnings > 0) {
    out << "result: " << Plural(static_cast<size_t>(warnings), "warning", "warnings")
        << "; the program reads the files, but not as they seem to say\n";
    return 1;
  }
  out << "result: clean; the program will read what the files say\n";
  return 0;
}

}  // namespace pelgo_data
