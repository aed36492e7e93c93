// Fuzz target: the input as a CSV file, imported by pelgo-data's import into a directory of its
// own, then checked as the program would read it. An import that succeeds must give files that
// check finds clean; one that fails must say why with the status for a bad CSV and write
// nothing.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "tools/check.h"
#include "tools/import_export.h"

namespace {

using namespace pelgo::fuzz;

constexpr const char* kOut = "out";

// Everything import may have written, removed; how many files there were.
int EmptyOut() {
  int files = 0;
  if (DIR* dir = opendir(kOut)) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      unlink((std::string(kOut) + "/" + name).c_str());
      ++files;
    }
    closedir(dir);
  }
  return files;
}

void RemoveOut() {
  EmptyOut();
  rmdir(kOut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = false;
  if (!once) {
    SetUpOnce();
    atexit(RemoveOut);  // before the working directory goes
    once = true;
  }
  WriteInput("stops.csv", data, size);
  std::ostringstream out, err;
  int status = pelgo_data::RunImport("stops.csv", kOut, {}, out, err);
  if (status == 0) {
    std::ostringstream report;
    int check = pelgo_data::RunCheck(kOut, report);
    FUZZ_CHECK(check == 0, "import said \"%s\", and check gives %d:\n%s", out.str().c_str(), check,
               report.str().c_str());
    FUZZ_CHECK(EmptyOut() == 2, "import wrote more than pelgo.dat and pelgo.in");
  } else {
    FUZZ_CHECK(status == pelgo_data::kExitData, "status %d: %s", status, err.str().c_str());
    FUZZ_CHECK(err.str().rfind("pelgo-data: stops.csv", 0) == 0 && err.str().back() == '\n',
               "the message names the file: %s", err.str().c_str());
    FUZZ_CHECK(EmptyOut() == 0, "a refused import wrote files: %s", err.str().c_str());
  }
  unlink("stops.csv");
  return 0;
}
