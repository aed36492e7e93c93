// Entry point of the scripted runner: the program with a virtual screen and scripted keys.
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "platform/headless.h"
#include "platform/host.h"

namespace {

// These match EX_USAGE and EX_CANTCREAT of sysexits.h. The usage text repeats both numbers, so
// change them together.
constexpr int kUsageError = 64;    // bad command line
constexpr int kCannotCreate = 73;  // the log or the snapshot directory cannot be made

// Backslashes are doubled for the compiler: four here print as the two that the user types.
const char kUsage[] =
    "usage: pelgo-headless [--keys TEXT] [--log FILE] [--snapshots DIR]\n"
    "Runs pelgo in the current directory with a virtual screen and scripted keys.\n"
    "\n"
    "  --keys TEXT      keys to type, in order, as 8-bit codes. Each key is typed when the\n"
    "                   program next waits for a key; when they run out, Escape.\n"
    "                     \\e Escape   \\\\ backslash   \\{ brace   \\xHH any code\n"
    "                     \\0 code 0; the next key is its scan code (\\0H is the up arrow)\n"
    "                     {break}   Ctrl-Break\n"
    "                     {step=N}  the next key arrives as soon as the optimiser's step\n"
    "                               count reaches N (the key test sees it waiting)\n"
    "  --log FILE       one JSON object per line: keys read, beeps, snapshots, the exit\n"
    "  --snapshots DIR  PNG of the screen at every key read (DIR/key-0001.png, ...) and\n"
    "                   on leaving graphics mode (DIR/last.png)\n"
    "  --no-display     behave as on a machine without a graphical display\n"
    "  --help           this text\n"
    "\n"
    "Exit status: as pelgo (0 normal end, 1 no display, 255 Ctrl-Break, else the failure\n"
    "number of the report); 64 bad command line; 73 the log or snapshot directory cannot\n"
    "be created.\n";

// Returns the status instead of exiting, so that main can hand it straight back.
int UsageError(const char* what, const char* arg) {
  std::fprintf(stderr, "pelgo-headless: %s%s\n%s", what, arg, kUsage);
  return kUsageError;
}

}  // namespace

// Each option takes effect as it is read, so those before a bad one have already been applied when
// main returns 64.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (std::strcmp(option, "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(option, "--no-display") == 0) {
      pelgo::HeadlessSetNoDisplay(true);
      continue;
    }
    // An option added here needs its own branch below, since the last branch takes whatever is
    // left as --snapshots.
    bool takes_value = std::strcmp(option, "--keys") == 0 || std::strcmp(option, "--log") == 0 ||
                       std::strcmp(option, "--snapshots") == 0;
    if (!takes_value) return UsageError("unknown option ", option);
    // Tested before the index moves, so the null pointer at argv[argc] is never taken as a value:
    // with --keys alone, argc is 2 and i is 1, which gives status 64.
    if (i + 1 == argc) return UsageError("missing value after ", option);
    // The value is taken as it stands, even when it looks like an option: "--keys --help" types
    // the text --help.
    const char* value = argv[++i];
    if (std::strcmp(option, "--keys") == 0) {
      char error[128];
      if (!pelgo::HeadlessSetKeys(value, error, sizeof error)) {
        return UsageError("bad --keys: ", error);
      }
    } else if (std::strcmp(option, "--log") == 0) {
      if (!pelgo::HeadlessSetLog(value)) {
        std::fprintf(stderr, "pelgo-headless: cannot create the log %s\n", value);
        return kCannotCreate;
      }
    } else if (!pelgo::HeadlessSetSnapshots(value)) {
      std::fprintf(stderr, "pelgo-headless: cannot create the snapshot directory %s\n", value);
      return kCannotCreate;
    }
  }
  // Reached only once every option has been accepted. RunProgram ends the process itself, so the
  // exit status of a run comes from HostExit.
  pelgo::HostRun(pelgo::RunProgram);
}
