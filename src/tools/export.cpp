// Routes out: the saved routes (or the starting ones) with the names and coordinates of
// pelgo.dat, leg by leg, as CSV, GPX 1.1, GeoJSON or a printable route sheet (HTML with an SVG
// drawing of each route).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/address_map.h"
#include "data/route_set.h"
#include "data/text_file.h"
#include "platform/host.h"
#include "screen/map_view.h"
#include "tools/csv_table.h"
#include "tools/data_files.h"
#include "tools/file_output.h"
#include "tools/import_export.h"

namespace pelgo_data {

namespace {

// One address of a route as the export lists it.
struct Visit {
  // Position counts from 1 within the route; Index is the point's number in the map, where 0 is
  // the depot.
  int Position = 0, Index = 0;
  // In map units: Leg runs from the stop before (the depot for the first one), and Distance is the
  // sum of the legs up to and including this stop.
  long long Leg = 0, Distance = 0;
};

// What every format is made from.
struct RouteSheet {
  // Not owned: the MapFile must outlive the sheet.
  const MapFile* Map = nullptr;
  std::string RoutesPath;
  // Indexed by route number from 1; element 0 stays empty.
  std::vector<Visit> Routes[kRoutes + 1];
  bool Km = false;  // a map from degrees: its scale and each stop's degrees
  double KmPerUnit = 0;
  // True only when Km is too and FindDegrees succeeded; the GPX and GeoJSON writers rely on it
  // without testing it.
  bool Degrees = false;
  double Lat[kPoints] = {}, Lon[kPoints] = {};
};

// The scale and the degrees import keeps after the 121st record; false when the map has none.
bool FindScale(const MapFile& map, double& km_per_unit) {
  const std::string& b = map.Source.Bytes;
  // The search starts where the loader stopped reading, so the same words inside a record's name
  // are not taken for the scale.
  size_t at = b.find(kScaleLabel, map.EndOffset);
  if (at == std::string::npos) return false;
  const char* start = b.c_str() + at + std::strlen(kScaleLabel);
  char* end = nullptr;
  km_per_unit = std::strtod(start, &end);
  // strtod leaves end at start when no number follows the label, which counts as having no scale.
  return end != start;
}

// True when every point a route visits (and the depot) has its degrees.
bool FindDegrees(RouteSheet& sheet) {
  const std::string& b = sheet.Map->Source.Bytes;
  bool found[kPoints] = {};
  // Goes through every label after the records, not just the first; if a point appears twice, the
  // later line wins.
  for (size_t at = b.find(kDegreesLabel, sheet.Map->EndOffset); at != std::string::npos;
       at = b.find(kDegreesLabel, at + 1)) {
    const char* text = b.c_str() + at + std::strlen(kDegreesLabel);
    int p;
    double lat, lon;
    // A line counts only when all three numbers parse and the index fits the arrays; other lines
    // are passed over.
    if (std::sscanf(text, "%d: %lf %lf", &p, &lat, &lon) == 3 && p >= 0 && p < kPoints) {
      sheet.Lat[p] = lat, sheet.Lon[p] = lon;
      found[p] = true;
    }
  }
  if (!found[0]) return false;
  for (int r = 1; r <= kRoutes; ++r) {
    // Addresses that no route visits may lack degrees, since nothing will place them. This needs
    // sheet.Routes to be filled already.
    for (const Visit& v : sheet.Routes[r]) {
      if (!found[v.Index]) return false;
    }
  }
  return true;
}

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Three decimals, which is to the metre: 1.5 becomes "1.500".
std::string Km(double km) {
  return Fixed(km, 3);
}

// Text for XML and HTML.
std::string Escaped(const std::string& text) {
  // Works character by character, so the ampersands it adds are not escaped again. The apostrophe
  // passes through, so the result fits element text and double-quoted attributes.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Text inside a JSON string.
std::string JsonText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      // Six characters and the terminator fit in the 8 bytes. The casts matter where char is
      // signed: without them the bytes of UTF-8 names would be negative and be taken for control
      // characters.
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// A label that is never empty, for formats a person reads. The CSV and GeoJSON writers use
// PointName directly, so a point without a name stays empty there.
std::string PointLabel(const RouteSheet& sheet, int p) {
  std::string name = PointName(*sheet.Map, p);
  if (!name.empty()) return name;
  return p == 0 ? "Depot" : "Address " + std::to_string(p);
}

std::string CsvOf(const RouteSheet& sheet) {
  const MapFile& map = *sheet.Map;
  std::string csv;
  CsvRow header = {"route", "position", "index", "name", "x", "y", "leg", "distance"};
  // The two extra columns depend on sheet.Km here and again in each row; both tests must agree or
  // the rows no longer match the header.
  if (sheet.Km) header.insert(header.end(), {"leg_km", "distance_km"});
  AppendCsvRow(header, csv);
  for (int r = 1; r <= kRoutes; ++r) {
    // One row per visit: the depot gets none, and a route without addresses adds nothing.
    for (const Visit& v : sheet.Routes[r]) {
      CsvRow row = {
          std::to_string(r),       std::to_string(v.Position),     std::to_string(v.Index),
          PointName(map, v.Index), std::to_string(map.X[v.Index]), std::to_string(map.Y[v.Index]),
          std::to_string(v.Leg),   std::to_string(v.Distance)};
      if (sheet.Km) {
        row.insert(row.end(), {Km(v.Leg * sheet.KmPerUnit), Km(v.Distance * sheet.KmPerUnit)});
      }
      AppendCsvRow(row, csv);
    }
  }
  return csv;
}

// Seven decimals of a degree are about a centimetre on the ground.
std::string LatLon(const RouteSheet& sheet, int p) {
  return "lat=\"" + Fixed(sheet.Lat[p], 7) + "\" lon=\"" + Fixed(sheet.Lon[p], 7) + "\"";
}

// GPX 1.1: the depot and every routed address as waypoints, then one route per planned route,
// from the depot through its addresses.
std::string GpxOf(const RouteSheet& sheet) {
  std::string gpx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"pelgo-data\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
  // Appends one point element to gpx. The schema fixes the order of child elements, so extra,
  // which holds the type, has to follow the name.
  auto point = [&](const char* tag, int p, const std::string& extra) {
    gpx += std::string("  <") + tag + " " + LatLon(sheet, p) + "><name>" +
           Escaped(PointLabel(sheet, p)) + "</name>" + extra + "</" + tag + ">\n";
  };
  point("wpt", 0, "<type>depot</type>");
  // All waypoints are written before the first route because GPX 1.1 requires that order.
  for (int r = 1; r <= kRoutes; ++r) {
    for (const Visit& v : sheet.Routes[r]) point("wpt", v.Index, "");
  }
  for (int r = 1; r <= kRoutes; ++r) {
    gpx += "  <rte><name>Route " + std::to_string(r) + "</name><number>" + std::to_string(r) +
           "</number>\n  ";
    // Each route starts with the depot as its first point; the way back to it is not added.
    point("rtept", 0, "");
    for (const Visit& v : sheet.Routes[r]) {
      gpx += "  ";
      point("rtept", v.Index, "");
    }
    gpx += "  </rte>\n";
  }
  return gpx + "</gpx>\n";
}

// GeoJSON puts longitude first, the reverse of the order in LatLon.
std::string JsonPosition(const RouteSheet& sheet, int p) {
  return "[" + Fixed(sheet.Lon[p], 7) + ", " + Fixed(sheet.Lat[p], 7) + "]";
}

// GeoJSON: a point for the depot and for each address, with its route and position, and a
// line for each route.
std::string GeoJsonOf(const RouteSheet& sheet) {
  std::string json = "{\"type\": \"FeatureCollection\", \"features\": [\n";
  // Every feature ends with a comma and a line feed, which the erase at the end relies on.
  auto feature = [&](const std::string& geometry, const std::string& properties) {
    json += "{\"type\": \"Feature\", \"geometry\": " + geometry + ", \"properties\": {" +
            properties + "}},\n";
  };
  feature(
      "{\"type\": \"Point\", \"coordinates\": " + JsonPosition(sheet, 0) + "}",
      "\"index\": 0, \"name\": \"" + JsonText(PointName(*sheet.Map, 0)) + "\", \"depot\": true");
  for (int r = 1; r <= kRoutes; ++r) {
    for (const Visit& v : sheet.Routes[r]) {
      feature("{\"type\": \"Point\", \"coordinates\": " + JsonPosition(sheet, v.Index) + "}",
              "\"index\": " + std::to_string(v.Index) + ", \"name\": \"" +
                  JsonText(PointName(*sheet.Map, v.Index)) + "\", \"route\": " + std::to_string(r) +
                  ", \"position\": " + std::to_string(v.Position) +
                  ", \"leg_km\": " + Km(v.Leg * sheet.KmPerUnit) +
                  ", \"distance_km\": " + Km(v.Distance * sheet.KmPerUnit));
    }
  }
  for (int r = 1; r <= kRoutes; ++r) {
    std::string line = JsonPosition(sheet, 0);
    for (const Visit& v : sheet.Routes[r]) line += ", " + JsonPosition(sheet, v.Index);
    // The last stop's running distance is the route's length, so the way back to the depot is not
    // counted; an empty route has length 0.
    long long length = sheet.Routes[r].empty() ? 0 : sheet.Routes[r].back().Distance;
    feature("{\"type\": \"LineString\", \"coordinates\": [" + line + "]}",
            "\"route\": " + std::to_string(r) +
                ", \"addresses\": " + std::to_string(sheet.Routes[r].size()) +
                ", \"length_km\": " + Km(length * sheet.KmPerUnit));
  }
  // Removes the two characters after the last feature. The depot's feature is always there, so
  // this cannot cut into the opening line.
  json.erase(json.size() - 2);  // the last feature's comma
  return json + "\n]}\n";
}

std::string Hex(uint32_t rgb) {
  char text[8];
  // The mask keeps 24 bits, so the text is always # and six digits, which with the terminator
  // fills the 8 bytes exactly.
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFFu);
  return text;
}

// The route on the map as the program's screen shows it (y up, the visible map's rows), in the
// route's colour, each address with its position.
std::string SvgOf(const RouteSheet& sheet, int r) {
  const MapFile& map = *sheet.Map;
  // Gives "x,y" in screen pixels, the form a polyline's points take; the code below splits it at
  // the comma for elements with separate attributes.
  auto at = [&](int p) {
    return std::to_string(pelgo::ScreenX(map.X[p])) + "," +
           std::to_string(pelgo::ScreenY(map.Y[p]));
  };
  // The colour comes from the program's global RouteSet, not from the sheet, so ReadRouteFile and
  // InitColours must have run. The mask keeps the index within 0 to 15.
  std::string colour = Hex(pelgo::kPalette[pelgo::RouteSet[r].Colour & 15]);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    std::to_string(pelgo::kScreenWidth) + " " +
                    std::to_string(pelgo::kScreenHeight) + "\" role=\"img\">\n" +
                    "<rect x=\"0.5\" y=\"0.5\" width=\"" + std::to_string(pelgo::kScreenWidth - 1) +
                    "\" height=\"" + std::to_string(pelgo::kScreenHeight - 1) +
                    "\" fill=\"#fff\" stroke=\"#888\"/>\n";
  // SVG paints in document order: grey dots for the stops of all routes go first, so this route's
  // line and its larger coloured dots cover its own.
  for (int other = 1; other <= kRoutes; ++other) {
    for (const Visit& v : sheet.Routes[other]) {
      std::string xy = at(v.Index);
      size_t comma = xy.find(',');
      svg += "<circle cx=\"" + xy.substr(0, comma) + "\" cy=\"" + xy.substr(comma + 1) +
             "\" r=\"2\" fill=\"#bbb\"/>\n";
    }
  }
  std::string points = at(0);
  for (const Visit& v : sheet.Routes[r]) points += " " + at(v.Index);
  svg += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + colour +
         "\" stroke-width=\"2\"/>\n";
  std::string depot = at(0);
  size_t comma = depot.find(',');
  // atoi stops at the comma, so the whole string serves for x. The 10 by 10 square is then centred
  // on the depot: x 100 gives a left edge of 95.
  int dx = std::atoi(depot.c_str()), dy = std::atoi(depot.c_str() + comma + 1);
  svg += "<rect x=\"" + std::to_string(dx - 5) + "\" y=\"" + std::to_string(dy - 5) +
         "\" width=\"10\" height=\"10\" fill=\"#000\"/>\n";
  for (const Visit& v : sheet.Routes[r]) {
    std::string xy = at(v.Index);
    size_t c = xy.find(',');
    std::string x = xy.substr(0, c), y = xy.substr(c + 1);
    // The number above the point, or below it where the top edge would cut it off.
    int label_y = std::atoi(y.c_str()) < 16 ? std::atoi(y.c_str()) + 14 : std::atoi(y.c_str()) - 4;
    svg += "<circle cx=\"" + x + "\" cy=\"" + y + "\" r=\"4\" fill=\"" + colour + "\"/>" +
           "<text x=\"" + std::to_string(std::atoi(x.c_str()) + 6) + "\" y=\"" +
           std::to_string(label_y) + "\" font-size=\"11\">" + std::to_string(v.Position) +
           "</text>\n";
  }
  return svg + "</svg>\n";
}

// A page per route: the drawing, then the stops in order with their legs and the distance so
// far. Written as XHTML too, so that an XML reader can take it apart.
std::string SheetOf(const RouteSheet& sheet) {
  // Void elements are closed with a slash and names go through Escaped; an unclosed tag or a bare
  // ampersand would stop an XML reader.
  std::string html =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<title>Routes of " +
      Escaped(sheet.RoutesPath) +
      "</title>\n<style>\n"
      "@page { size: A4; margin: 15mm; }\n"
      "body { font-family: sans-serif; font-size: 10pt; }\n"
      "section { break-after: page; page-break-after: always; }\n"
      "svg { display: block; width: 100%; max-height: 130mm; }\n"
      "table { border-collapse: collapse; width: 100%; margin-top: 4mm; }\n"
      "th, td { border-bottom: 1px solid #ccc; padding: 1mm 2mm; text-align: left; }\n"
      "td.n, th.n { text-align: right; }\n"
      "</style>\n</head>\n<body>\n";
  for (int r = 1; r <= kRoutes; ++r) {
    const std::vector<Visit>& visits = sheet.Routes[r];
    // Taken from the last stop, as in GeoJsonOf; the page shows it in map units, and in kilometres
    // too when the map has a scale.
    long long length = visits.empty() ? 0 : visits.back().Distance;
    html += "<section class=\"route\" id=\"route-" + std::to_string(r) + "\">\n<h1>Route " +
            std::to_string(r) + "</h1>\n<p>" + std::to_string(visits.size()) +
            (visits.size() == 1 ? " address" : " addresses") + ", from " +
            Escaped(PointLabel(sheet, 0)) + ", length " + std::to_string(length) +
            (sheet.Km ? " (" + Km(length * sheet.KmPerUnit) + " km)" : "") + "</p>\n" +
            SvgOf(sheet, r) +
            "<table>\n<thead><tr><th class=\"n\">#</th><th>Stop</th><th class=\"n\">Address</th>"
            "<th class=\"n\">Leg</th><th class=\"n\">Distance</th>" +
            (sheet.Km ? "<th class=\"n\">Leg km</th><th class=\"n\">Distance km</th>" : "") +
            "</tr></thead>\n<tbody>\n";
    // The cells must keep the order of the header above, with the two kilometre cells under the
    // same sheet.Km test.
    for (const Visit& v : visits) {
      html += "<tr><td class=\"n\">" + std::to_string(v.Position) + "</td><td>" +
              Escaped(PointLabel(sheet, v.Index)) + "</td><td class=\"n\">" +
              std::to_string(v.Index) + "</td><td class=\"n\">" + std::to_string(v.Leg) +
              "</td><td class=\"n\">" + std::to_string(v.Distance) + "</td>" +
              (sheet.Km ? "<td class=\"n\">" + Km(v.Leg * sheet.KmPerUnit) +
                              "</td><td class=\"n\">" + Km(v.Distance * sheet.KmPerUnit) + "</td>"
                        : "") +
              "</tr>\n";
    }
    html += "</tbody>\n</table>\n</section>\n";
  }
  return html + "</body>\n</html>\n";
}

// A message for a file the program would not read; the status for it.
int Refuse(const std::string& path, const FileFailure& failure, std::ostream& err) {
  err << "pelgo-data: " << path << (failure.Line > 0 ? " line " + std::to_string(failure.Line) : "")
      << ": " << failure.What << "; the program would stop with failure " << failure.Number
      << " (pelgo-data check says more)\n";
  // A file that could not be opened gets a different status from one whose contents or reading
  // failed.
  return failure.Kind == FailureKind::Open ? kExitNoInput : kExitData;
}

bool EndsWith(const std::string& text, const char* end) {
  size_t n = std::strlen(end);
  // The size is tested first, since text.size() - n would wrap around for a text shorter than the
  // ending. Case counts, so "A.GPX" does not end in ".gpx".
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The format asked for, or the one of the output's extension; "" when it is none of them.
std::string FormatOf(const ExportOptions& options) {
  // A format given by name wins over the extension, and only an unknown name gives "".
  if (!options.Format.empty()) {
    for (const char* known : {"csv", "gpx", "geojson", "html"}) {
      if (options.Format == known) return known;
    }
    return "";
  }
  const std::string& o = options.Output;
  if (EndsWith(o, ".gpx")) return "gpx";
  if (EndsWith(o, ".geojson") || EndsWith(o, ".json")) return "geojson";
  if (EndsWith(o, ".html") || EndsWith(o, ".htm")) return "html";
  // Any other extension, or no output path at all, means CSV; this is not an error.
  return "csv";
}

}  // namespace

int RunExport(const std::string& dir, const ExportOptions& options, std::ostream& out,
              std::ostream& err) {
  std::string format = FormatOf(options);
  // Tested before any file is read, so a mistyped format is reported first.
  if (format.empty()) {
    err << "pelgo-data: unknown format " << options.Format << " (csv, gpx, geojson or html)\n";
    return kExitUsage;
  }
  MapFile map;
  std::string dat = InDir(dir, "pelgo.dat");
  // Besides filling map, this loads the program's own address table and calls ComputeDistances, so
  // it comes before the legs are measured below.
  if (!ReadMapFile(dat, map)) return Refuse(dat, map.Failure, err);
  RouteSheet sheet;
  sheet.Map = &map;
  sheet.RoutesPath = InDir(dir, "pelgo.out");
  // Without pelgo.out the starting routes in pelgo.in are used; the message further down names the
  // file chosen.
  if (!FileExists(sheet.RoutesPath)) sheet.RoutesPath = InDir(dir, "pelgo.in");
  RouteFile routes;
  if (!ReadRouteFile(sheet.RoutesPath, routes))
    return Refuse(sheet.RoutesPath, routes.Failure, err);
  pelgo::InitColours();

  for (int r = 1; r <= kRoutes; ++r) {
    // Each route starts at the depot, so its first leg is measured from point 0.
    int prev = 0;
    long long distance = 0;
    for (size_t j = 0; j < routes.Points[r].size(); ++j) {
      int p = routes.Points[r][j].Value;
      long long leg = pelgo::WideDistance(static_cast<int16_t>(prev), static_cast<int16_t>(p));
      distance += leg;
      // Legs of 30 and 45 give the first stop distance 30 and the second 75; j counts from 0, so
      // the position is j + 1.
      sheet.Routes[r].push_back({static_cast<int>(j + 1), p, leg, distance});
      prev = p;
    }
  }
  sheet.Km = FindScale(map, sheet.KmPerUnit);
  // Runs after the loop above because FindDegrees goes through sheet.Routes; with the routes still
  // empty it would ask for the depot's degrees alone.
  sheet.Degrees = sheet.Km && FindDegrees(sheet);
  // CSV and HTML need only map coordinates, so they go on without degrees.
  if ((format == "gpx" || format == "geojson") && !sheet.Degrees) {
    err << "pelgo-data: " << dat
        << " holds no latitude and longitude (it was not imported from degrees), so "
        << (format == "gpx" ? "GPX" : "GeoJSON")
        << " cannot place the stops; nothing was written (export as csv or html instead)\n";
    return kExitData;
  }
  // The whole text is built in memory before the output is touched, so the refusals above leave an
  // existing file as it was.
  std::string text = format == "gpx"       ? GpxOf(sheet)
                     : format == "geojson" ? GeoJsonOf(sheet)
                     : format == "html"    ? SheetOf(sheet)
                                           : CsvOf(sheet);
  // Goes to err, so that out carries nothing but the exported text when it is piped or redirected.
  err << "pelgo-data: the routes of " << sheet.RoutesPath << "\n";
  if (options.Output.empty()) {
    out << text;
    return 0;
  }
  // Only a named output file is guarded; text for out has returned already.
  if (!options.Force && pelgo::OutputReplacesAFile(options.Output.c_str())) {
    err << "pelgo-data: " << options.Output
        << " exists; nothing was written (--force replaces it)\n";
    return kExitCantWrite;
  }
  std::string message;
  switch (WriteOutputFile(options.Output, text, message)) {
    case WriteResult::Done:
      return 0;
    case WriteResult::Failed:
      err << "pelgo-data: " << message << "\n";
      return kExitCantWrite;
    case WriteResult::Interrupted:
      err << "pelgo-data: " << message << "\n";
      // An interrupted write has its own status, so a caller can tell it from a failed one.
      return InterruptedStatus();
  }
  // Each case above returns, so this is reached only with a value none of them names.
  return kExitCantWrite;
}

}  // namespace pelgo_data
