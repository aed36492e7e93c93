// The fixed sequence: load, edit in graphics mode until Escape, save, exit.
#pragma once

namespace pelgo {

// Runs the whole program and ends the process: status 0 after a normal end, otherwise the
// status of whatever ended it (a file failure, no display, Ctrl-Break).
[[noreturn]] void RunProgram();

// The CPUs the process may use (see UsableCpuCount), as many as the search can use.
int SearchCpuCount();
// The search's threads: PELGO_THREADS when it is set (a bad value is reported on standard error
// and ignored), else one per CPU the process may use.
int SearchThreadCount();

}  // namespace pelgo
