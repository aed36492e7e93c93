// The fixed start-up, edit and shutdown sequence, and the failure report.
#pragma once
#include <source_location>

namespace pelgo {

// Failure number used when a value read from a file lies outside the program's tables.
constexpr int kRangeError = 201;

// Returns when every file operation since the last check succeeded; otherwise writes
// "Runtime error NNN at XXXX:XXXX." to standard output and ends the program with that status.
// The location names the call site, so each check in the program reports its own location.
void CheckFileResult(std::source_location site = std::source_location::current());

// Location digits for a call site: "XXXX:XXXX".
void FormatFailureLocation(const std::source_location& site, char out[10]);

// Runs the whole program; returns the exit status of a normal end (0).
int RunProgram();

}  // namespace pelgo
