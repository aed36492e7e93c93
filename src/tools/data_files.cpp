// The loaders' loops, run on the program's text-file layer; see data/address_map.cpp and
// data/route_set.cpp for the loops the program runs.
#include "tools/data_files.h"

#include <errno.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "data/text_file.h"
#include "failure/failure.h"
#include "tools/number_tracker.h"

namespace pelgo_data {

namespace {

using pelgo::IoResult;

// Reads the file a second time, as raw bytes, apart from the program's text layer; the lines and
// token texts of the findings come from this copy.
void LoadSource(const std::string& path, SourceText& source) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  source.Bytes = bytes.str();
  IndexLines(source);
}

// Opens the file as the program does; false (with the failure) when the program stops there.
bool Open(const std::string& path, pelgo::TextFile& file, SourceText& source,
          FileFailure& failure) {
  // Both are cleared first, so that a value left by an earlier call is not reported as this file's
  // failure.
  IoResult = 0;
  errno = 0;
  pelgo::OpenForReading(file, path.c_str());
  if (IoResult != 0) {
    failure.Kind = FailureKind::Open;
    failure.Number = IoResult;
    failure.OpenErrno = errno;
    IoResult = 0;
    return false;
  }
  LoadSource(path, source);
  return true;
}

// What CheckFileResult would find after a record or a line: false when the program stops.
bool Passes(const NumberTracker& tracker, const ReadValue& range_value, FileFailure& failure) {
  // The tracker knows only of failures inside its own reads. When IoResult is set but the tracker
  // has none, the loop's range test set it, and the value the caller passed in is the one to name.
  // IoResult is cleared on the way out, so Close later sees just the result of closing.
  if (IoResult == 0) return true;
  failure.Number = IoResult;
  IoResult = 0;
  if (tracker.HasFailed()) {
    failure.At = tracker.FirstFailed();
    failure.Kind =
        failure.Number == pelgo::kInvalidNumber ? FailureKind::Number : FailureKind::Read;
  } else {
    failure.At = range_value;
    failure.Kind = FailureKind::Range;
  }
  return false;
}

void Close(pelgo::TextFile& file, FileFailure& failure) {
  pelgo::CloseFile(file);
  // A failure found while reading comes first; a failing close is recorded only when nothing
  // failed before it.
  if (IoResult != 0 && failure.Number == 0) {
    failure.Kind = FailureKind::Close;
    failure.Number = IoResult;
  }
  IoResult = 0;
}

// One line of a route file, as the program reads it: the number, the rest of its line
// skipped, and the range test.
ReadValue ReadLineValue(NumberTracker& tracker, std::string& rest) {
  ReadValue v = tracker.Read();
  rest = tracker.SkipLine();
  // 0 and 120 pass, -1 and 121 do not. A missing number reads as 0 and so passes this test as
  // well.
  if (v.Value < 0 || v.Value > kMaxCount) pelgo::SetIoFailure(pelgo::kRangeError);
  return v;
}

std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

}  // namespace

bool ReadMapFile(const std::string& path, MapFile& map) {
  map = MapFile{};
  map.Path = path;
  // Zero would be a valid record number, so points without a record need -1.
  for (int& r : map.RecordOf) r = -1;
  pelgo::TextFile file;
  if (!Open(path, file, map.Source, map.Failure)) return false;
  NumberTracker tracker(file, map.Source);
  for (int record = 0; record < kPoints; ++record) {
    MapRecord rec;
    rec.Index = tracker.Read();
    rec.X = tracker.Read();
    rec.Y = tracker.Read();
    int16_t p = rec.Index.Value;
    // The index must be tested before it is used as a subscript. The three numbers are stored only
    // if no read has failed.
    if (p < 0 || p >= kPoints) {
      pelgo::SetIoFailure(pelgo::kRangeError);
    } else if (IoResult == 0) {
      // A later record for the same point replaces the earlier one: if records 5 and 9 both have
      // index 7, X[7] and Y[7] come from record 9 and RecordOf[7] is 9.
      map.X[p] = rec.X.Value;
      map.Y[p] = rec.Y.Value;
      map.RecordOf[p] = record;
    }
    rec.Rest = tracker.SkipLine();
    if (!Passes(tracker, rec.Index, map.Failure)) break;
    // Each turn appends one record or ends the loop, so the number kept in RecordOf is also the
    // record's place in Records.
    map.Records.push_back(rec);
  }
  // Taken after the last skipped line; export looks for the scale line from this offset on.
  map.EndOffset = tracker.Offset();
  Close(file, map.Failure);
  return !map.Failed();
}

bool ReadRouteFile(const std::string& path, RouteFile& routes) {
  routes = RouteFile{};
  routes.Path = path;
  pelgo::TextFile file;
  if (!Open(path, file, routes.Source, routes.Failure)) return false;
  NumberTracker tracker(file, routes.Source);
  bool ok = true;
  for (int r = 1; r <= kRoutes && ok; ++r) {
    routes.Count[r] = ReadLineValue(tracker, routes.CountRest[r]);
    ok = Passes(tracker, routes.Count[r], routes.Failure);
    if (!ok) {
      routes.FailedAtCount = true;
      break;
    }
    // Set before the addresses are read, so a route that fails at an address is still counted
    // here, while one that fails at its count is not.
    routes.RoutesRead = r;
    for (int j = 1; j <= routes.Count[r].Value && ok; ++j) {
      std::string rest;
      ReadValue p = ReadLineValue(tracker, rest);
      ok = Passes(tracker, p, routes.Failure);
      if (!ok) break;
      // The two lists grow together, so the same position in both belongs to the same line.
      routes.Points[r].push_back(p);
      routes.PointRest[r].push_back(rest);
    }
  }
  routes.EndOffset = tracker.Offset();
  Close(file, routes.Failure);
  return !routes.Failed();
}

// Gives an empty name for an index outside the map and for a point that no record set, before
// either can be used as a subscript.
std::string PointName(const MapFile& map, int p) {
  if (p < 0 || p >= kPoints || map.RecordOf[p] < 0) return "";
  return Trim(map.Records[static_cast<size_t>(map.RecordOf[p])].Rest);
}

std::string DescribeFailure(const FileFailure& failure, const char* what_range) {
  switch (failure.Kind) {
    case FailureKind::None:
      return "";
    case FailureKind::Open:
      return std::string("cannot open it (") + strerror(failure.OpenErrno) + ")";
    case FailureKind::Number:
      return "\"" + failure.At.Token +
             "\" is not a number (the rules: an optional sign, then decimal digits or $ and "
             "hexadecimal digits, at most 32 characters, within 32 bits)";
    case FailureKind::Range:
      // what_range is the subject of the sentence: "a value" and 130 give "a value 130 is outside
      // 0..120".
      return std::string(what_range) + " " + std::to_string(failure.At.Value) +
             " is outside 0..120";
    case FailureKind::Read:
    case FailureKind::Close: {
      int n = failure.Number;
      // The program's own failure numbers are named here; any other number is looked up as an
      // errno value.
      const char* reason = n == pelgo::kDiskFull         ? "disk full"
                           : n == pelgo::kWriteProtected ? "read-only file system"
                           : n == pelgo::kDeviceFailure  ? "input/output error"
                           : n == pelgo::kAccessDenied   ? "access denied"
                                                         : strerror(n);
      return std::string(failure.Kind == FailureKind::Read ? "cannot read it ("
                                                           : "cannot close it (") +
             reason + ")";
    }
  }
  return "";
}

}  // namespace pelgo_data
