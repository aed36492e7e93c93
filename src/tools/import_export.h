// pelgo-data import and export: stops from a CSV file become pelgo.dat and pelgo.in; the
// routes go out again as CSV with names and distances.
#pragma once
#include <ostream>
#include <string>

#include "platform/host.h"
#include "screen/map_view.h"

namespace pelgo_data {

// Exit statuses of import and export besides 0 (the usual sysexits numbers).
constexpr int kExitUsage = 64;      // bad command line
constexpr int kExitData = 65;       // the CSV or the data files cannot be used as they are
constexpr int kExitNoInput = 66;    // an input file cannot be opened or read
constexpr int kExitCantWrite = 73;  // an output exists (import without --force) or fails
constexpr int kExitIoError = 74;    // standard output cannot be written

// Where import puts the stops: the visible map left of the panel's column, 10 units in from the
// edges (x 10..509, y 31..490).
constexpr int kFillMargin = 10;
constexpr int kFillMinX = kFillMargin, kFillMaxX = pelgo::kPanelX - 1 - kFillMargin;
constexpr int kFillMinY = pelgo::ScreenY(pelgo::kScreenHeight - 1) + kFillMargin;
constexpr int kFillMaxY = pelgo::ScreenY(0) - kFillMargin;
static_assert(kFillMaxX == 509 && kFillMinY == 31 && kFillMaxY == 490);

// The lines after the 121st record, where the program never reads, that keep what a map made
// from degrees came from: its scale, then each stop's degrees ("degrees of 7: 47.99 7.85").
inline constexpr char kScaleLabel[] = "km per map unit:";
inline constexpr char kDegreesLabel[] = "degrees of ";

struct ImportOptions {
  bool Force = false;   // replace existing files
  bool DryRun = false;  // say what would be written, write nothing
};

int RunImport(const std::string& csv_path, const std::string& dir, const ImportOptions& options,
              std::ostream& out, std::ostream& err);
struct ExportOptions {
  std::string Output;  // empty: standard output
  std::string Format;  // csv, gpx, geojson or html; empty: by the output's extension, else csv
  bool Force = false;  // replace an existing file
};

// Writes to out, or to options.Output by the rules for outputs.
int RunExport(const std::string& dir, const ExportOptions& options, std::ostream& out,
              std::ostream& err);

}  // namespace pelgo_data
