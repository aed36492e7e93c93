// pelgo-data: the companion command for pelgo's data files.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/check.h"
#include "tools/import_export.h"

namespace {

using namespace pelgo_data;

const char kUsage[] =
    "usage: pelgo-data check [DIR]\n"
    "       pelgo-data import FILE.csv [DIR] [--force]\n"
    "       pelgo-data export [DIR] [-o FILE]\n"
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
    "          northing). The first row is the depot, unless a column named depot marks\n"
    "          another (1, yes, y, true, x, * or depot). At most 120 stops besides the depot.\n"
    "          Existing files are kept unless --force is given (pelgo.out is then moved to\n"
    "          pelgo.out.N).\n"
    "  export  the routes of pelgo.out (or pelgo.in when there is none) as CSV with names,\n"
    "          coordinates, leg lengths and distance so far, on standard output or to FILE.\n"
    "\n"
    "Exit status of import and export: 0 done, 64 bad command line, 65 the CSV or the data\n"
    "files cannot be used, 66 an input file cannot be opened, 73 an output file exists\n"
    "(import without --force) or cannot be written.\n";

int Usage(const std::string& what) {
  std::cerr << "pelgo-data: " << what << "\n" << kUsage;
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--version") {
      std::cout << "pelgo-data " PELGO_VERSION "\n";
      return 0;
    }
  }
  if (args.empty()) return Usage("no command given");
  std::string command = args[0];
  std::vector<std::string> operands;
  bool force = false;
  std::string output;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--force" && command == "import") {
      force = true;
    } else if (a == "-o" && command == "export") {
      if (i + 1 == args.size()) return Usage("missing file after -o");
      output = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a + " for " + command);
    } else {
      operands.push_back(a);
    }
  }
  if (command == "check") {
    if (operands.size() > 1) return Usage("check takes at most one directory");
    return RunCheck(operands.empty() ? "." : operands[0], std::cout);
  }
  if (command == "import") {
    if (operands.empty() || operands.size() > 2) return Usage("import takes FILE.csv [DIR]");
    return RunImport(operands[0], operands.size() > 1 ? operands[1] : ".", force, std::cout,
                     std::cerr);
  }
  if (command == "export") {
    if (operands.size() > 1) return Usage("export takes at most one directory");
    return RunExport(operands.empty() ? "." : operands[0], output, std::cout, std::cerr);
  }
  return Usage("unknown command " + command);
}
