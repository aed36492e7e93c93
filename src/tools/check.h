// pelgo-data check: what the program will make of pelgo.dat and pelgo.in, and what looks wrong.
#pragma once
#include <ostream>
#include <string>

namespace pelgo_data {

// Reads DIR/pelgo.dat and DIR/pelgo.in, writes the report to out and returns the exit status:
// 0 clean, 1 warnings, or the failure number the program would stop with.
int RunCheck(const std::string& dir, std::ostream& out);

}  // namespace pelgo_data
