// The start from the desktop menu. pelgo works in the current directory; the menu has none of
// the user's to give it, so its entry sets PELGO_MENU=1, and pelgo then works in a folder of its
// own in the user's data directory: the installed sample data to begin with, and the routes
// saved last to go on from.
#pragma once

namespace pelgo {

// Without PELGO_MENU=1, nothing. With it: makes $XDG_DATA_HOME/pelgo (~/.local/share/pelgo
// when XDG_DATA_HOME is not set) the current directory, creating it when missing. A folder
// that holds none of pelgo.dat, pelgo.in and pelgo.out is given copies of the installed
// examples; a folder with a pelgo.out goes on from it: pelgo.in is kept as pelgo.in.N (the
// first N free) and pelgo.out becomes pelgo.in. No file of the user's is ever replaced.
// Returns 0 when the program may run, else an exit status after a message on standard error
// (73 for a folder or file that cannot be made, 66 when no examples are installed).
int EnterMenuDirectory(const char* program_name);

}  // namespace pelgo
