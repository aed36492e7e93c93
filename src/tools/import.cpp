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

// In kilometres, which makes the projected coordinates kilometres too; the scale line written to
// the map depends on that.
constexpr double kEarthRadiusKm = 6371.0088;
constexpr double kPi = 3.14159265358979323846;

// Lower case for ASCII and for the upper-case letters of Latin-1 in UTF-8 ("LÄNGE" is "länge").
std::string Lower(std::string text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      text[i] = static_cast<char>(std::tolower(c));
    } else if (c == 0xC3 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97)
        text[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return text;
}

std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// The headers a column is known by, in English, German, French, Spanish and Dutch (lower case;
// pelgo-data(1) lists them).
using Names = std::initializer_list<const char*>;
const Names kNameHeaders = {"name",   "stop",   "label",    "bezeichnung", "haltestelle",
                            "nom",    "arrêt",  "arret",    "libellé",     "libelle",
                            "nombre", "parada", "etiqueta", "naam",        "halte"};
const Names kAddressHeaders = {"address",   "adresse",   "anschrift", "dirección",
                               "direccion", "domicilio", "adres"};
const Names kLatitudeHeaders = {"latitude", "lat",     "breite",      "breitengrad",
                                "latitud",  "breedte", "breedtegraad"};
const Names kLongitudeHeaders = {"longitude", "lon",    "lng",        "long",
                                 "länge",     "laenge", "längengrad", "laengengrad",
                                 "longitud",  "lengte", "lengtegraad"};
const Names kXHeaders = {"x", "easting", "east", "rechtswert", "est", "este", "oost"};
const Names kYHeaders = {"y", "northing", "north", "hochwert", "nord", "norte", "noord"};
const Names kDepotHeaders = {"depot",    "lager",   "dépôt",  "depósito",
                             "deposito", "almacén", "almacen"};
const Names kDepotMarks = {"1", "yes",  "y",   "true", "x",  "*",  "depot",     "ja",
                           "j", "wahr", "oui", "vrai", "sí", "si", "verdadero", "waar"};

bool IsOneOf(const std::string& text, Names names) {
  std::string key = Lower(Trim(text));
  for (const char* n : names) {
    if (key == n) return true;
  }
  return false;
}

// The first column whose header is one of the names, or -1.
int FindColumn(const CsvRow& header, Names names) {
  for (size_t i = 0; i < header.size(); ++i) {
    if (IsOneOf(header[i], names)) return static_cast<int>(i);
  }
  return -1;
}

// A number as spreadsheets write it: a decimal point, or a decimal comma ("48,782").
bool ParseDouble(const std::string& field, double& value) {
  std::string text = Trim(field);
  if (text.empty()) return false;
  size_t comma = text.find(',');
  if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos &&
      text.find('.') == std::string::npos) {
    text[comma] = '.';
  }
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value);
}

bool MarksDepot(const std::string& field) {
  return IsOneOf(field, kDepotMarks);
}

bool AllEmpty(const CsvRow& row) {
  for (const std::string& field : row) {
    if (!Trim(field).empty()) return false;
  }
  return true;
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

// Filled in stages: ReadStops sets the name, A, B and Row, PlaceStops derives Px, Py and then X,
// Y, and DealRoutes works from X and Y. A stop's place in the vector is its index in the map file,
// with the depot at 0.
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

// What reading the CSV file found out besides the stops.
struct CsvReading {
  bool Degrees = false;
  char Separator = ',';
  std::vector<std::string> Notes;  // for the user: a conversion, rows skipped
};

// Reads the stops, the depot first. False with a message naming the row and column.
bool ReadStops(const std::string& csv_path, const std::string& bytes, std::vector<Stop>& stops,
               CsvReading& reading, std::string& error) {
  CsvText text = DecodeCsvText(bytes);
  if (text.Converted != nullptr) {
    reading.Notes.push_back(csv_path + " is not UTF-8: read as " + text.Converted +
                            " and converted to UTF-8");
  }
  reading.Separator = DetectSeparator(text.Utf8);
  const std::string separated =
      std::string(" (fields separated by ") + SeparatorName(reading.Separator) + ")";
  std::vector<CsvRow> rows;
  std::vector<int> lines;
  if (!ParseCsv(text.Utf8, rows, error, reading.Separator, &lines)) {
    error = csv_path + " " + error;
    return false;
  }
  if (rows.empty()) {
    error = csv_path + ": the file is empty; it needs a header row and a row for each stop";
    return false;
  }
  const CsvRow& header = rows[0];
  std::string columns;
  for (const std::string& h : header) columns += (columns.empty() ? "" : ", ") + Trim(h);
  const std::string in_header =
      csv_path + " row " + std::to_string(lines[0]) + ": the header (" + columns + ") has no %s";
  int name = FindColumn(header, kNameHeaders);
  if (name < 0) name = FindColumn(header, kAddressHeaders);
  int lat = FindColumn(header, kLatitudeHeaders);
  int lon = FindColumn(header, kLongitudeHeaders);
  int x = FindColumn(header, kXHeaders);
  int y = FindColumn(header, kYHeaders);
  int depot = FindColumn(header, kDepotHeaders);
  auto header_error = [&](const char* what, const char* advice) {
    std::string text = in_header;
    text.replace(text.find("%s"), 2, what);
    return text + separated + "; " + advice +
           " (pelgo-data(1) lists the names in German, "
           "French, Spanish and Dutch)";
  };
  if (name < 0) {
    error = header_error("name column", "call one name, stop, label or address");
    return false;
  }
  reading.Degrees = lat >= 0 && lon >= 0;
  if (!reading.Degrees && (x < 0 || y < 0)) {
    error = header_error("coordinate columns", "call them latitude and longitude, or x and y");
    return false;
  }
  int first = reading.Degrees ? lat : x, second = reading.Degrees ? lon : y;
  const char* advice = reading.Degrees ? "write degrees as 48.782 or 48,782"
                                       : "write a coordinate as 1250.5 or 1250,5";
  int depot_row = -1, skipped = 0;
  for (size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    if (AllEmpty(row)) {
      ++skipped;
      continue;
    }
    Stop stop;
    stop.Row = lines[r];
    auto field = [&row](int column) {
      return column < static_cast<int>(row.size()) ? row[static_cast<size_t>(column)] : "";
    };
    auto where = [&](int column) {
      return csv_path + " row " + std::to_string(stop.Row) + ", column " +
             Trim(header[static_cast<size_t>(column)]) + ": ";
    };
    stop.Name = field(name);
    for (int column : {first, second}) {
      double& value = column == first ? stop.A : stop.B;
      if (!ParseDouble(field(column), value)) {
        error =
            where(column) + "\"" + field(column) + "\" is not a number" + separated + "; " + advice;
        return false;
      }
    }
    if (reading.Degrees && std::fabs(stop.A) > 90) {
      error = where(first) + Trim(field(first)) + " is outside -90..90" + separated +
              "; is it the longitude?";
      return false;
    }
    if (depot >= 0 && MarksDepot(field(depot))) {
      if (depot_row >= 0) {
        error = csv_path + " rows " + std::to_string(stops[static_cast<size_t>(depot_row)].Row) +
                " and " + std::to_string(stop.Row) + ", column " +
                Trim(header[static_cast<size_t>(depot)]) + ": both are marked as the depot";
        return false;
      }
      depot_row = static_cast<int>(stops.size());
    }
    stops.push_back(stop);
  }
  if (skipped > 0) {
    reading.Notes.push_back(csv_path + ": " + std::to_string(skipped) +
                            (skipped == 1 ? " row" : " rows") + " of empty fields skipped");
  }
  if (stops.empty()) {
    error = csv_path + ": no stops after the header row" + separated;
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
      // With the depot at 179 and a stop at -179, the difference of -358 becomes 2.
      double dlon = std::remainder(s.B - lon0, 360.0);  // -180..180: a set across ±180° stays whole
      // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it is half as
      // long as at the equator. One mean latitude for all stops keeps the projection a plain
      // scaling.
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
  // The smaller ratio makes both directions fit: a spread of 20 by 10 in a room of 400 by 300
  // allows 20 and 30, so 20 is taken and the stops cover 400 by 200. A direction without spread is
  // left out, as it would divide by zero.
  if (w > 0 && h > 0) {
    scale = std::min(room_x / w, room_y / h);
  } else if (w > 0) {
    scale = room_x / w;
  } else if (h > 0) {
    scale = room_y / h;
  }
  double centre_x = (kFillMinX + kFillMaxX) / 2.0, centre_y = (kFillMinY + kFillMaxY) / 2.0;
  for (Stop& s : stops) {
    // The middle of the stops' bounding box lands on the middle of the fill area; with scale 0
    // every stop lands there.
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
    // The angles come from the rounded map positions, not the projected ones. They run from -pi to
    // pi, and a stop on the depot's own spot gets 0.
    double a = std::atan2(stops[p].Y - stops[0].Y, stops[p].X - stops[0].X);
    order.push_back({a, static_cast<int>(p)});
  }
  // Equal angles are ordered by index, so the same input gives the same routes each time.
  std::sort(order.begin(), order.end(),
            [](const Angle& l, const Angle& r) { return l.A != r.A ? l.A < r.A : l.P < r.P; });
  size_t n = order.size();
  if (n > 1) {
    size_t start = 0;
    // The sector that crosses from the last angle round to the first is the initial candidate. For
    // -170, -160, 100 and 120 degrees it is 70 wide, but the one between -160 and 100 is 260, so
    // start becomes 2 and the order 100, 120, -170, -160. No route then has to span the widest
    // gap.
    double widest = order[0].A + 2 * kPi - order[n - 1].A;
    for (size_t i = 1; i < n; ++i) {
      if (order[i].A - order[i - 1].A > widest) widest = order[i].A - order[i - 1].A, start = i;
    }
    std::rotate(order.begin(), order.begin() + static_cast<long>(start), order.end());
  }
  std::vector<std::vector<int>> routes(kRoutes);
  size_t next = 0;
  for (size_t r = 0; r < static_cast<size_t>(kRoutes); ++r) {
    // Ten addresses give 3, 3, 2 and 2. The sizes add up to n, so next stays inside order; with
    // fewer than four addresses the last routes are empty.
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

int RunImport(const std::string& csv_path, const std::string& dir, const ImportOptions& options,
              std::ostream& out, std::ostream& err) {
  std::vector<Stop> stops;
  CsvReading reading;
  std::string error, bytes;
  if (!ReadWholeFile(csv_path, bytes, error)) {
    if (pelgo::SignalsNoted() != 0) return InterruptedStatus();
    err << "pelgo-data: " << error << "\n";
    return kExitNoInput;
  }
  if (!ReadStops(csv_path, bytes, stops, reading, error)) {
    err << "pelgo-data: " << error << "\n";
    return kExitData;
  }
  for (const std::string& note : reading.Notes) out << "pelgo-data: note: " << note << "\n";
  std::string refusal = CannotReplace(dir, options.Force);
  if (!refusal.empty() && !options.DryRun) {
    err << "pelgo-data: " << refusal << "\n";
    return kExitCantWrite;
  }

  double scale = PlaceStops(stops, reading.Degrees);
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
  if (reading.Degrees) {
    char text[96];  // room for the longest: two numbers of 16 characters
    std::snprintf(text, sizeof text, "%s %.9g\r\n", kScaleLabel, scale > 0 ? 1 / scale : 0.0);
    map_bytes += text;
    for (size_t p = 0; p < stops.size(); ++p) {
      std::snprintf(text, sizeof text, "%s%zu: %.9g %.9g\r\n", kDegreesLabel, p, stops[p].A,
                    stops[p].B);
      map_bytes += text;
    }
  }
  std::string route_bytes;
  for (const std::vector<int>& route : routes) {
    route_bytes += std::to_string(route.size()) + "\r\n";
    for (int p : route) route_bytes += std::to_string(p) + "\r\n";
  }

  if (options.DryRun) {
    for (size_t p = 0; p < stops.size(); ++p) {
      const Stop& s = stops[p];
      out << "  " << (p == 0 ? std::string("depot") : "address " + std::to_string(p)) << " (row "
          << s.Row << ") at (" << s.X << ", " << s.Y << "): " << MapText(s.Name) << "\n";
    }
    for (size_t r = 0; r < routes.size(); ++r) {
      out << "  route " << r + 1 << ":";
      for (int p : routes[r]) out << " " << p;
      out << "\n";
    }
  } else {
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
  }
  std::string dat = InDir(dir, "pelgo.dat"), in = InDir(dir, "pelgo.in");
  out << "pelgo-data: " << (options.DryRun ? "would write " : "wrote ") << dat << " (the depot and "
      << stops.size() - 1 << " addresses) and " << in << " (routes of " << routes[0].size() << ", "
      << routes[1].size() << ", " << routes[2].size() << " and " << routes[3].size()
      << " addresses)";
  if (reading.Degrees && scale > 0) {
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
  if (options.DryRun) {
    out << "pelgo-data: nothing was written (--dry-run)";
    if (!refusal.empty()) out << "; and without --dry-run: " << refusal;
    out << "\n";
  }
  return 0;
}

}  // namespace pelgo_data
