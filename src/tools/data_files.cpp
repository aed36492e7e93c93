// The program's loaders with an observer that keeps each number's token and line, the text the
// loader skipped, and the first failure with the program's own description of it.
#include "tools/data_files.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "data/address_map.h"
#include "data/load_observer.h"
#include "data/number_text.h"
#include "data/route_set.h"
#include "failure/failure.h"

namespace pelgo_data {

namespace {

using pelgo::IoResult;
using pelgo::LoadCheck;
using pelgo::NumberRole;

void IndexLines(SourceText& source) {
  source.LineStarts.assign(1, 0);
  const std::string& b = source.Bytes;
  for (size_t i = 0; i < b.size(); ++i) {
    bool ends = b[i] == '\n' || (b[i] == '\r' && (i + 1 == b.size() || b[i + 1] != '\n'));
    if (ends && i + 1 < b.size()) source.LineStarts.push_back(i + 1);
  }
}

// Reads the file a second time, as raw bytes, apart from the program's text layer; the lines and
// token texts of the findings come from this copy.
void LoadSource(const std::string& path, SourceText& source) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  source.Bytes = bytes.str();
  IndexLines(source);
}

std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// The program's description without the file's name and line it starts with.
std::string WhatOf(const std::string& detail, const std::string& path) {
  size_t at = detail.compare(0, path.size(), path) == 0 ? path.size() : 0;
  if (detail.compare(at, 6, " line ") == 0) {
    at += 6;
    while (at < detail.size() && detail[at] >= '0' && detail[at] <= '9') ++at;
  }
  if (detail.compare(at, 2, ": ") == 0) at += 2;
  return detail.substr(at);
}

// What the observer of one file keeps between the loader's calls.
struct Reading {
  const std::string* Path = nullptr;
  SourceText* Source = nullptr;
  FileFailure* Failure = nullptr;
  size_t* EndOffset = nullptr;
  std::string LastRest;  // the text the last SkipLine passed over
  ReadValue FailedAt;    // the number during whose read the first failure came
  bool NumberFailed = false;
  bool FailedBefore = false;  // a failure waited before the number being read
  ReadValue RangeValue;       // the number a range test at the next check is about
  // Called at a check that passes: the numbers since the last one are part of the file.
  void (*Keep)(Reading& reading) = nullptr;
  void* Into = nullptr;
  std::vector<ReadValue> Pending;  // numbers since the last check, in order
};

void OnNumber(void* context, NumberRole role, const pelgo::NumberReader& reader, int16_t value) {
  Reading& r = *static_cast<Reading*>(context);
  bool failed_before = r.FailedBefore;
  r.FailedBefore = IoResult != 0;
  ReadValue v;
  v.Value = value;
  v.Present = reader.Token.Length > 0;
  v.Token.assign(reinterpret_cast<const char*>(reader.Token.Text),
                 static_cast<size_t>(reader.Token.Length));
  v.Offset = reader.Offset >= v.Token.size() ? reader.Offset - v.Token.size() : 0;
  // Without a token, the line the reader stands on; at the end that is the file's last line.
  v.Line = v.Present ? static_cast<int>(reader.Token.Line) : r.Source->LineAt(reader.Offset);
  *r.EndOffset = reader.Offset;
  if (!failed_before && IoResult != 0) {
    r.NumberFailed = true;
    r.FailedAt = v;
  }
  if (role == NumberRole::MapIndex || role == NumberRole::RouteCount ||
      role == NumberRole::RouteAddress) {
    r.RangeValue = v;
  }
  r.Pending.push_back(v);
}

void OnSkippedLine(void* context, const pelgo::NumberReader& reader, size_t from) {
  Reading& r = *static_cast<Reading*>(context);
  const std::string& b = r.Source->Bytes;
  size_t to = std::min(reader.Offset, b.size());
  from = std::min(from, to);
  r.LastRest = b.substr(from, to - from);
  while (!r.LastRest.empty() && (r.LastRest.back() == '\n' || r.LastRest.back() == '\r')) {
    r.LastRest.pop_back();
  }
  *r.EndOffset = reader.Offset;
}

bool OnCheck(void* context, LoadCheck point) {
  Reading& r = *static_cast<Reading*>(context);
  if (IoResult == 0) {
    if (point == LoadCheck::Open) LoadSource(*r.Path, *r.Source);
    if (point == LoadCheck::Line && r.Keep != nullptr) r.Keep(r);
    r.Pending.clear();
    r.NumberFailed = false;
    r.FailedBefore = false;
    return true;
  }
  FileFailure& f = *r.Failure;
  f.Number = IoResult;
  f.What = WhatOf(pelgo::IoFailureDetail(), *r.Path);
  IoResult = 0;
  switch (point) {
    case LoadCheck::Open:
      f.Kind = FailureKind::Open;
      break;
    case LoadCheck::Close:
      f.Kind = FailureKind::Close;
      break;
    case LoadCheck::Line:
      if (r.NumberFailed) {
        f.Kind = f.Number == pelgo::kInvalidNumber ? FailureKind::Number : FailureKind::Read;
        f.Line = r.FailedAt.Line;
      } else {
        f.Kind = f.Number == pelgo::kRangeError ? FailureKind::Range : FailureKind::Read;
        f.Line = r.RangeValue.Line;
      }
      break;
  }
  return false;
}

pelgo::LoadObserver ObserverOf(Reading& reading) {
  pelgo::LoadObserver observer;
  observer.Context = &reading;
  observer.NumberRead = OnNumber;
  observer.LineSkipped = OnSkippedLine;
  observer.Check = OnCheck;
  return observer;
}

void KeepRecord(Reading& r) {
  MapFile& map = *static_cast<MapFile*>(r.Into);
  if (r.Pending.size() != 3) return;
  MapRecord rec{r.Pending[0], r.Pending[1], r.Pending[2], r.LastRest};
  map.RecordOf[rec.Index.Value] = static_cast<int>(map.Records.size());  // in range: it passed
  map.Records.push_back(rec);
}

void KeepRouteLine(Reading& r) {
  RouteFile& routes = *static_cast<RouteFile*>(r.Into);
  if (r.Pending.size() != 1) return;
  const ReadValue& v = r.Pending[0];
  int route = routes.RoutesRead;
  // A new route starts when the route being read has all its addresses.
  if (route == 0 || static_cast<int>(routes.Points[route].size()) == routes.Count[route].Value) {
    if (route == kRoutes) return;
    ++route;
    routes.RoutesRead = route;
    routes.Count[route] = v;
    routes.CountRest[route] = r.LastRest;
    return;
  }
  routes.Points[route].push_back(v);
  routes.PointRest[route].push_back(r.LastRest);
}

// The observer's state for a map or route file, keeping what passes with `keep`.
template <typename File>
Reading ReadingOf(File& file, void (*keep)(Reading&)) {
  Reading reading;
  reading.Path = &file.Path;
  reading.Source = &file.Source;
  reading.Failure = &file.Failure;
  reading.EndOffset = &file.EndOffset;
  reading.Keep = keep;
  reading.Into = &file;
  return reading;
}

}  // namespace

int SourceText::LineAt(size_t offset) const {
  auto next = std::upper_bound(LineStarts.begin(), LineStarts.end(), offset);
  return static_cast<int>(next - LineStarts.begin());
}

bool ReadMapFile(const std::string& path, MapFile& map) {
  map = MapFile{};
  map.Path = path;
  for (int& r : map.RecordOf) r = -1;
  std::memset(&pelgo::AddressMap, 0, sizeof pelgo::AddressMap);
  Reading reading = ReadingOf(map, KeepRecord);
  IoResult = 0;
  pelgo::LoadAddressMapFrom(path.c_str(), ObserverOf(reading));
  IoResult = 0;
  pelgo::ComputeDistances();
  for (int p = 0; p < kPoints; ++p) {
    map.X[p] = pelgo::AddressMap.X[p];
    map.Y[p] = pelgo::AddressMap.Y[p];
  }
  return !map.Failed();
}

bool ReadRouteFile(const std::string& path, RouteFile& routes) {
  routes = RouteFile{};
  routes.Path = path;
  for (int r = 1; r <= kRoutes; ++r) {
    pelgo::RouteSet[r].Count = 0;
    pelgo::RouteSet[r].Len = 0;
  }
  Reading reading = ReadingOf(routes, KeepRouteLine);
  IoResult = 0;
  pelgo::LoadRoutesFrom(path.c_str(), ObserverOf(reading));
  IoResult = 0;
  return !routes.Failed();
}

// Gives an empty name for an index outside the map and for a point that no record set, before
// either can be used as a subscript.
std::string PointName(const MapFile& map, int p) {
  if (p < 0 || p >= kPoints || map.RecordOf[p] < 0) return "";
  return Trim(map.Records[static_cast<size_t>(map.RecordOf[p])].Rest);
}

bool FirstIsNumber(const std::string& text, std::string& first, bool& all_numbers) {
  size_t i = 0;
  bool seen = false;
  all_numbers = true;
  while (true) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    if (i == text.size()) break;
    size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') ++end;
    std::string word = text.substr(i, end - i);
    long long value;
    bool number = TokenValue(word, value);
    if (!seen) first = word;
    all_numbers = all_numbers && number;
    if (!seen && !number) return false;
    seen = true;
    i = end;
  }
  return seen;
}

bool TokenValue(const std::string& token, long long& value) {
  if (token.empty() || token.size() > static_cast<size_t>(pelgo::kMaxTokenLength)) return false;
  int32_t parsed;
  if (!pelgo::ParseNumberToken(reinterpret_cast<const uint8_t*>(token.data()),
                               static_cast<int>(token.size()), parsed)) {
    return false;
  }
  value = parsed;
  return true;
}

}  // namespace pelgo_data
