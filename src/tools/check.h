// pelgo-data check: what the program will make of pelgo.dat and pelgo.in, and what looks wrong.
#pragma once
#include <ostream>
#include <string>

namespace pelgo_data {

// Reads DIR/pelgo.dat and DIR/pelgo.in, writes the report to out and returns the exit status:
// 0 clean, 1 warnings, or the failure number the program would stop with.
int RunCheck(const std::string& dir, std::ostream& out);

// The visible map and the parts of it the panel and the status field cover, in map units.
constexpr int kMapMinX = 0, kMapMaxX = 639, kMapMinY = 21, kMapMaxY = 500;
constexpr int kPanelMinX = 520, kPanelMinY = 363;  // the panel: x 520..639, y 363..500
// The status field's text (the step count, 10 characters): x 520..599, y 21..30.
constexpr int kStatusMinX = 520, kStatusMaxX = 599, kStatusMaxY = 30;

}  // namespace pelgo_data
