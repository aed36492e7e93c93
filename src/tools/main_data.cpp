// pelgo-data: the companion command for pelgo's data files.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "platform/signals.h"
#include "tools/check.h"
#include "tools/import_export.h"

namespace {

using namespace pelgo_data;

// Run sends this text to its buffered output for --help, with status 0, while Usage sends it to
// standard error after the reason, with status 64. Options, the stop limit and exit numbers are
// spelled out by hand here, so a change to Run or to the kExit constants has to be repeated in
// this text.
const char kUsage[] =
    "usage: pelgo-data check [DIR]\n"
    "       pelgo-data import FILE.csv [DIR] [--force] [--dry-run]\n"
    "       pelgo-data export [DIR] [-o FILE] [--format csv|gpx|geojson|html] [--force]\n"
    "       pelgo-data --help | --version\n"
    "\n"
    "The data files of pelgo in DIR (default: the current directory).\n"
    "\n"
    "  check   read pelgo.dat and pelgo.in exactly as pelgo does, say what it will see and\n"
    "          what looks wrong, each with file, line and reason.\n"
    "          Exit status: 0 clean, 1 warnings, else the failure number pelgo would stop\n"
    "          with (2 missing file, 106 malformed number, 201 value outside 0..120, ...).\n"
    "  import  make pelgo.dat and pelgo.in from a CSV file with a header row: a name column\n"
    "          (name, stop, label or address) and latitude,longitude in degrees (latitude or\n"
    "          lat; longitude, lon, lng or long) or x,y in any unit (x or easting; y or\n"
    "          northing), also by their German, French, Spanish or Dutch names. Fields are\n"
    "          separated by commas, semicolons or tabs (found from the header), decimals may\n"
    "          use a comma; UTF-8 (with or without BOM), UTF-16 and Latin-1 are read. The first\n"
    "          row is the depot, unless a column named depot marks another (1, yes, y, true,\n"
    "          x, * or depot). At most 120 stops besides the depot. --dry-run says what would\n"
    "          be written and writes nothing.\n"
    "          Existing files are kept unless --force is given (pelgo.out is then moved to\n"
    "          pelgo.out.N); the new pair replaces the old one all or nothing.\n"
    "  export  the routes of pelgo.out (or pelgo.in when there is none) with names,\n"
    "          coordinates, leg lengths and distance so far, on standard output or to FILE:\n"
    "          CSV, GPX 1.1 or GeoJSON (for a map imported from degrees), or a printable route\n"
    "          sheet in HTML, by --format or FILE's extension (.gpx, .geojson, .json, .html).\n"
    "          An existing FILE is kept unless --force; a device or FIFO is written as it\n"
    "          stands.\n"
    "\n"
    "Exit status of import and export: 0 done, 64 bad command line, 65 the CSV or the data\n"
    "files cannot be used, 66 an input file cannot be opened, 73 an output file exists\n"
    "(import without --force) or cannot be written, 74 standard output cannot be written,\n"
    "255 or 143 a break or a quit during a write (nothing was changed).\n";

// Returns the status as well as printing, so that Run can report and leave in one statement. The
// text bypasses the buffer that main writes at the end.
int Usage(const std::string& what) {
  std::cerr << "pelgo-data: " << what << "\n" << kUsage;
  return kExitUsage;
}

// The command's status from its arguments; what it says on standard output goes to out.
int Run(const std::vector<std::string>& args, std::ostream& out) {
  // Help and version are looked for in every position before anything is parsed, so "export
  // --bogus --help" still prints the usage with status 0. The first of the two found wins. The
  // value of an option counts too: "-o --version" prints the version.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
    if (a == "--version") {
      out << "pelgo-data " PELGO_VERSION "\n";
      return 0;
    }
  }
  if (args.empty()) return Usage("no command given");
  std::string command = args[0];
  std::vector<std::string> operands;
  ImportOptions import;
  ExportOptions export_options;
  // Which options exist depends on the command, so the command has to come first; options and
  // operands after it may be mixed. "check --force" matches no branch for check and ends as an
  // unknown option.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--force" && command == "import") {
      import.Force = true;
    } else if (a == "--dry-run" && command == "import") {
      import.DryRun = true;
    } else if (a == "-o" && command == "export") {
      // This test keeps the ++i below inside args. Whatever follows is taken as the file name,
      // even when it starts with a dash.
      if (i + 1 == args.size()) return Usage("missing file after -o");
      export_options.Output = args[++i];
    } else if (a == "--format" && command == "export") {
      if (i + 1 == args.size()) return Usage("missing format after --format");
      // The name is passed on unchecked; RunExport gets it as typed. When the option is repeated,
      // the last one counts.
      export_options.Format = args[++i];
    } else if (a == "--force" && command == "export") {
      export_options.Force = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short for this branch and becomes an operand.
      return Usage("unknown option " + a + " for " + command);
    } else {
      operands.push_back(a);
    }
  }
  if (command == "check") {
    if (operands.size() > 1) return Usage("check takes at most one directory");
    return RunCheck(operands.empty() ? "." : operands[0], out);
  }
  if (command == "import") {
    if (operands.empty() || operands.size() > 2) return Usage("import takes FILE.csv [DIR]");
    return RunImport(operands[0], operands.size() > 1 ? operands[1] : ".", import, out, std::cerr);
  }
  if (command == "export") {
    if (operands.size() > 1) return Usage("export takes at most one directory");
    return RunExport(operands.empty() ? "." : operands[0], export_options, out, std::cerr);
  }
  return Usage("unknown command " + command);
}

// All of text on standard output; errno set when it could not be written.
bool WriteOut(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // One write may take only part of the text: if 4 of 10 bytes go out, the next round starts at
    // byte 4 and offers 6. Empty text makes no call at all and counts as success.
    ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The command runs to its end before its output is written, so a failure of standard output does
// not undo files an import has already made.
int main(int argc, char** argv) {
  // As the program: a break or a quit is noted and ends a write; a closed pipe and a file-size
  // limit are failed writes.
  pelgo::InstallSignalHandlers();
  // Once ignored, the signal no longer ends the process; the write returns -1 with EFBIG, which
  // WriteOut can report.
  signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::ostringstream out;
  int status = Run(args, out);
  if (!WriteOut(out.str())) {
    // Kept at once, because printing the message may change errno.
    int err = errno;
    std::cerr << "pelgo-data: standard output: cannot write: " << std::strerror(err) << "\n";
    // check ends with a failure number, as the program after a failed write; the others with
    // the usual one for an output error.
    if (status != kExitUsage && !args.empty() && args[0] == "check") {
      // The result of the check itself is given up here, even if it was 0.
      return pelgo::FailureNumberFromErrno(err);
    }
    return kExitIoError;
  }
  return status;
}
