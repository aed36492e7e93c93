// Routes to CSV: the saved routes (or the starting ones) with the names and coordinates of
// pelgo.dat, leg by leg.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/address_map.h"
#include "tools/csv_table.h"
#include "tools/data_files.h"
#include "tools/file_output.h"
#include "tools/import_export.h"

namespace pelgo_data {

namespace {

// The scale import keeps after the 121st record; false when the map has none.
bool FindScale(const MapFile& map, double& km_per_unit) {
  const std::string& b = map.Source.Bytes;
  size_t at = b.find(kScaleLabel, map.EndOffset);
  if (at == std::string::npos) return false;
  const char* start = b.c_str() + at + std::strlen(kScaleLabel);
  char* end = nullptr;
  km_per_unit = std::strtod(start, &end);
  return end != start;
}

std::string Km(double km) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", km);
  return text;
}

// A message for a file the program would not read; the status for it.
int Refuse(const std::string& path, const FileFailure& failure, std::ostream& err) {
  err << "pelgo-data: " << path << (failure.Line > 0 ? " line " + std::to_string(failure.Line) : "")
      << ": " << failure.What << "; the program would stop with failure " << failure.Number
      << " (pelgo-data check says more)\n";
  return failure.Kind == FailureKind::Open ? kExitNoInput : kExitData;
}

}  // namespace

int RunExport(const std::string& dir, const std::string& output_path, std::ostream& out,
              std::ostream& err) {
  MapFile map;
  std::string dat = InDir(dir, "pelgo.dat");
  if (!ReadMapFile(dat, map)) return Refuse(dat, map.Failure, err);
  std::string routes_path = InDir(dir, "pelgo.out");
  if (!FileExists(routes_path)) routes_path = InDir(dir, "pelgo.in");
  RouteFile routes;
  if (!ReadRouteFile(routes_path, routes)) return Refuse(routes_path, routes.Failure, err);

  double km_per_unit = 0;
  bool km = FindScale(map, km_per_unit);
  std::string csv;
  CsvRow header = {"route", "position", "index", "name", "x", "y", "leg", "distance"};
  if (km) header.insert(header.end(), {"leg_km", "distance_km"});
  AppendCsvRow(header, csv);
  for (int r = 1; r <= kRoutes; ++r) {
    int prev = 0;
    long long distance = 0;
    for (size_t j = 0; j < routes.Points[r].size(); ++j) {
      int p = routes.Points[r][j].Value;
      long long leg = pelgo::WideDistance(static_cast<int16_t>(prev), static_cast<int16_t>(p));
      distance += leg;
      CsvRow row = {std::to_string(r),   std::to_string(j + 1),    std::to_string(p),
                    PointName(map, p),   std::to_string(map.X[p]), std::to_string(map.Y[p]),
                    std::to_string(leg), std::to_string(distance)};
      if (km) row.insert(row.end(), {Km(leg * km_per_unit), Km(distance * km_per_unit)});
      AppendCsvRow(row, csv);
      prev = p;
    }
  }
  err << "pelgo-data: the routes of " << routes_path << "\n";
  if (output_path.empty()) {
    out << csv;
    return 0;
  }
  std::string message;
  switch (WriteOutputFile(output_path, csv, message)) {
    case WriteResult::Done:
      return 0;
    case WriteResult::Failed:
      err << "pelgo-data: " << message << "\n";
      return kExitCantWrite;
    case WriteResult::Interrupted:
      err << "pelgo-data: " << message << "\n";
      return InterruptedStatus();
  }
  return kExitCantWrite;
}

}  // namespace pelgo_data
