// CSV to map and routes: header names pick the columns, degrees are projected
// equirectangularly at the mean latitude, everything is scaled into the free part of the
// visible map, and the addresses are dealt into four routes by their angle around the depot.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/signals.h"
#include "tools/csv_table.h"
#include "tools/data_files.h"
#include "tools/file_output.h"
#include "tools/import_export.h"

namespace pelgo_data {

namespace {

constexpr double kEarthRadiusKm = 6371.0088;
constexpr double kPi = 3.14159265358979323846;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// The first column whose header is one of the names, or -1.
int FindColumn(const CsvRow& header, std::initializer_list<const char*> names) {
  for (size_t i = 0; i < header.size(); ++i) {
    std::string h = Lower(Trim(header[i]));
    for (const char* n : names) {
      if (h == n) return static_cast<int>(i);
    }
  }
  return -1;
}

bool ParseDouble(const std::string& field, double& value) {
  std::string text = Trim(field);
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value);
}

bool MarksDepot(const std::string& field) {
  std::string v = Lower(Trim(field));
  return v == "1" || v == "yes" || v == "y" || v == "true" || v == "x" || v == "*" || v == "depot";
}

// A name as it can stand after a record's third number: one line, no control characters
// (a Ctrl-Z would end the file for the program), and not numbers alone, which would read as
// more records on the line: "12" is written "#12".
std::string MapText(const std::string& name) {
  std::string text = name;
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = ' ';
  }
  text = Trim(text);
  std::string first;
  bool all_numbers;
  if (FirstIsNumber(text, first, all_numbers) && all_numbers) text = "#" + text;
  return text;
}

struct Stop {
  std::string Name;
  double A = 0, B = 0;  // x and y, or latitude and longitude
  int Row = 0;
  double Px = 0, Py = 0;  // projected
  int X = 0, Y = 0;       // on the map
};

// The whole file; false with a message when it cannot be opened or read (a directory cannot be
// opened as a CSV file).
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && pelgo::SignalsNoted() == 0);
  struct stat st;
  int err = fd < 0 ? errno : fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  for (char buffer[4096]; err == 0;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
    if (n == 0) break;
    if (n < 0 && (errno != EINTR || pelgo::SignalsNoted() != 0)) err = errno;
  }
  if (fd >= 0) close(fd);
  if (err == 0) return true;
  error = path + (fd < 0 || err == EISDIR ? ": cannot open it: " : ": cannot read it: ") +
          std::strerror(err);
  return false;
}

// Reads the stops, the depot first. False with a message.
bool ReadStops(const std::string& csv_path, const std::string& bytes, std::vector<Stop>& stops,
               bool& degrees, std::string& error) {
  std::vector<CsvRow> rows;
  if (!ParseCsv(bytes, rows, error)) {
    error = csv_path + ": " + error;
    return false;
  }
  if (rows.empty()) {
    error = csv_path + ": the file is empty; it needs a header row and a row for each stop";
    return false;
  }
  const CsvRow& header = rows[0];
  int name = FindColumn(header, {"name", "stop", "label", "address"});
  int lat = FindColumn(header, {"latitude", "lat"});
  int lon = FindColumn(header, {"longitude", "lon", "lng", "long"});
  int x = FindColumn(header, {"x", "easting", "east"});
  int y = FindColumn(header, {"y", "northing", "north"});
  int depot = FindColumn(header, {"depot"});
  if (name < 0) {
    error = csv_path + ": no name column in the header (name, stop, label or address)";
    return false;
  }
  degrees = lat >= 0 && lon >= 0;
  if (!degrees && (x < 0 || y < 0)) {
    error = csv_path + ": no coordinate columns in the header (latitude and longitude, or x and y)";
    return false;
  }
  int first = degrees ? lat : x, second = degrees ? lon : y;
  const char* first_name = degrees ? "latitude" : "x";
  const char* second_name = degrees ? "longitude" : "y";
  int depot_row = -1;
  for (size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    Stop stop;
    stop.Row = static_cast<int>(r + 1);
    std::string where = csv_path + " row " + std::to_string(stop.Row) + ": ";
    auto field = [&row](int column) {
      return column < static_cast<int>(row.size()) ? row[static_cast<size_t>(column)] : "";
    };
    stop.Name = field(name);
    if (!ParseDouble(field(first), stop.A)) {
      error = where + first_name + " \"" + field(first) + "\" is not a number";
      return false;
    }
    if (!ParseDouble(field(second), stop.B)) {
      error = where + second_name + " \"" + field(second) + "\" is not a number";
      return false;
    }
    if (degrees && std::fabs(stop.A) > 90) {
      error = where + "latitude " + Trim(field(first)) + " is outside -90..90";
      return false;
    }
    if (depot >= 0 && MarksDepot(field(depot))) {
      if (depot_row >= 0) {
        error = csv_path + ": rows " + std::to_string(stops[static_cast<size_t>(depot_row)].Row) +
                " and " + std::to_string(stop.Row) + " are both marked as the depot";
        return false;
      }
      depot_row = static_cast<int>(stops.size());
    }
    stops.push_back(stop);
  }
  if (stops.empty()) {
    error = csv_path + ": no stops after the header row";
    return false;
  }
  if (depot_row > 0)
    std::rotate(stops.begin(), stops.begin() + depot_row, stops.begin() + depot_row + 1);
  if (stops.size() > static_cast<size_t>(kPoints)) {
    error = csv_path + ": " + std::to_string(stops.size() - 1) +
            " stops besides the depot; the map holds at most 120, so nothing was written";
    return false;
  }
  return true;
}

// Projects the stops and scales them into the fill area, keeping the aspect ratio. Returns the
// map units per projected unit (0 when all stops are at one place).
double PlaceStops(std::vector<Stop>& stops, bool degrees) {
  if (degrees) {
    double mean_lat = 0;
    for (const Stop& s : stops) mean_lat += s.A;
    mean_lat /= static_cast<double>(stops.size());
    double lon0 = stops[0].B;  // longitudes are taken relative to the depot's
    for (Stop& s : stops) {
      double dlon = std::remainder(s.B - lon0, 360.0);  // -180..180: a set across ±180° stays whole
      s.Px = kEarthRadiusKm * dlon * kPi / 180 * std::cos(mean_lat * kPi / 180);
      s.Py = kEarthRadiusKm * s.A * kPi / 180;
    }
  } else {
    for (Stop& s : stops) s.Px = s.A, s.Py = s.B;
  }
  double min_x = stops[0].Px, max_x = min_x, min_y = stops[0].Py, max_y = min_y;
  for (const Stop& s : stops) {
    min_x = std::min(min_x, s.Px), max_x = std::max(max_x, s.Px);
    min_y = std::min(min_y, s.Py), max_y = std::max(max_y, s.Py);
  }
  double w = max_x - min_x, h = max_y - min_y;
  double room_x = kFillMaxX - kFillMinX, room_y = kFillMaxY - kFillMinY;
  double scale = 0;
  if (w > 0 && h > 0) {
    scale = std::min(room_x / w, room_y / h);
  } else if (w > 0) {
    scale = room_x / w;
  } else if (h > 0) {
    scale = room_y / h;
  }
  double centre_x = (kFillMinX + kFillMaxX) / 2.0, centre_y = (kFillMinY + kFillMaxY) / 2.0;
  for (Stop& s : stops) {
    double x = centre_x + (s.Px - (min_x + max_x) / 2) * scale;
    double y = centre_y + (s.Py - (min_y + max_y) / 2) * scale;
    s.X = std::clamp(static_cast<int>(std::lround(x)), kFillMinX, kFillMaxX);
    s.Y = std::clamp(static_cast<int>(std::lround(y)), kFillMinY, kFillMaxY);
  }
  return scale;
}

// Addresses 1..n in angle order around the depot, starting after the widest empty sector,
// cut into four runs of equal size (the first routes take one more when n is not a multiple
// of four).
std::vector<std::vector<int>> DealRoutes(const std::vector<Stop>& stops) {
  struct Angle {
    double A;
    int P;
  };
  std::vector<Angle> order;
  for (size_t p = 1; p < stops.size(); ++p) {
    double a = std::atan2(stops[p].Y - stops[0].Y, stops[p].X - stops[0].X);
    order.push_back({a, static_cast<int>(p)});
  }
  std::sort(order.begin(), order.end(),
            [](const Angle& l, const Angle& r) { return l.A != r.A ? l.A < r.A : l.P < r.P; });
  size_t n = order.size();
  if (n > 1) {
    size_t start = 0;
    double widest = order[0].A + 2 * kPi - order[n - 1].A;
    for (size_t i = 1; i < n; ++i) {
      if (order[i].A - order[i - 1].A > widest) widest = order[i].A - order[i - 1].A, start = i;
    }
    std::rotate(order.begin(), order.begin() + static_cast<long>(start), order.end());
  }
  std::vector<std::vector<int>> routes(kRoutes);
  size_t next = 0;
  for (size_t r = 0; r < static_cast<size_t>(kRoutes); ++r) {
    size_t size = n / kRoutes + (r < n % kRoutes ? 1 : 0);
    for (size_t k = 0; k < size; ++k) routes[r].push_back(order[next++].P);
  }
  return routes;
}

// Why the files of dir cannot be replaced, or "": each one there is a regular file (import
// never replaces anything else), and no earlier import was left half done. Old files left
// aside beside a pelgo.dat are those of an import that had put its new pair in place.
std::string CannotReplace(const std::string& dir, bool force) {
  const std::string dat = InDir(dir, "pelgo.dat");
  std::vector<std::string> aside = FilesLeftAside(dir);
  if (!aside.empty() && !FileExists(dat)) {
    std::string list;
    for (const std::string& name : aside) list += (list.empty() ? "" : ", ") + name;
    return "an earlier import was interrupted, and the old files wait as " + list +
           "; move them back (without .old) or remove them, then import again; nothing was "
           "written";
  }
  for (const char* name : {"pelgo.dat", "pelgo.in", "pelgo.out"}) {
    std::string path = InDir(dir, name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      return path + " is " +
             (S_ISDIR(st.st_mode)   ? "a directory"
              : S_ISLNK(st.st_mode) ? "a symbolic link"
                                    : "not a regular file") +
             "; import replaces only regular files, so nothing was written";
    }
    if (!force) {
      return path +
             " exists; nothing was written (--force replaces pelgo.dat and pelgo.in and moves "
             "pelgo.out aside)";
    }
  }
  return "";
}

}  // namespace

int RunImport(const std::string& csv_path, const std::string& dir, bool force, std::ostream& out,
              std::ostream& err) {
  std::vector<Stop> stops;
  bool degrees = false;
  std::string error, bytes;
  if (!ReadWholeFile(csv_path, bytes, error)) {
    if (pelgo::SignalsNoted() != 0) return InterruptedStatus();
    err << "pelgo-data: " << error << "\n";
    return kExitNoInput;
  }
  if (!ReadStops(csv_path, bytes, stops, degrees, error)) {
    err << "pelgo-data: " << error << "\n";
    return kExitData;
  }
  std::string refusal = CannotReplace(dir, force);
  if (!refusal.empty()) {
    err << "pelgo-data: " << refusal << "\n";
    return kExitCantWrite;
  }

  double scale = PlaceStops(stops, degrees);
  std::vector<std::vector<int>> routes = DealRoutes(stops);

  std::string map_bytes;
  int marked = 0;  // names of numbers alone, written with "#" before them
  for (int p = 0; p < kPoints; ++p) {
    std::string line = std::to_string(p);
    if (static_cast<size_t>(p) < stops.size()) {
      const Stop& s = stops[static_cast<size_t>(p)];
      line += ' ';
      line += std::to_string(s.X);
      line += ' ';
      line += std::to_string(s.Y);
      std::string name = MapText(s.Name);
      marked += name.size() > Trim(s.Name).size() ? 1 : 0;
      if (!name.empty()) line += " " + name;
    } else {
      line += " 0 0";  // an unused address: off the visible map, in no route
    }
    map_bytes += line + "\r\n";
  }
  if (degrees) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %.9g\r\n", kScaleLabel, scale > 0 ? 1 / scale : 0.0);
    map_bytes += text;
  }
  std::string route_bytes;
  for (const std::vector<int>& route : routes) {
    route_bytes += std::to_string(route.size()) + "\r\n";
    for (int p : route) route_bytes += std::to_string(p) + "\r\n";
  }

  std::error_code ignored;
  if (!dir.empty()) std::filesystem::create_directories(dir, ignored);
  std::string done;
  WriteResult result = ReplaceDataFiles(dir, map_bytes, route_bytes, done);
  if (result == WriteResult::Interrupted) {
    err << "pelgo-data: interrupted; nothing was changed\n";
    return InterruptedStatus();
  }
  if (result == WriteResult::Failed) {
    err << "pelgo-data: " << done << "\n";
    return kExitCantWrite;
  }
  for (size_t at = 0; at < done.size();) {
    size_t end = done.find('\n', at);
    out << "pelgo-data: " << done.substr(at, end - at) << "\n";
    at = end + 1;
  }
  std::string dat = InDir(dir, "pelgo.dat"), in = InDir(dir, "pelgo.in");
  out << "pelgo-data: wrote " << dat << " (the depot and " << stops.size() - 1 << " addresses) and "
      << in << " (routes of " << routes[0].size() << ", " << routes[1].size() << ", "
      << routes[2].size() << " and " << routes[3].size() << " addresses)";
  if (degrees && scale > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "; 1 map unit is %.4g km", 1 / scale);
    out << text;
  }
  out << "\n";
  if (marked > 0) {
    out << "pelgo-data: " << marked << (marked == 1 ? " name" : " names")
        << " made of numbers alone (as 12) written with # before (#12), so that pelgo cannot "
           "take them for records\n";
  }
  return 0;
}

}  // namespace pelgo_data
