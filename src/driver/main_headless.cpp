// Entry point of the scripted runner: the program with a virtual screen and scripted keys.
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "driver/menu_start.h"
#include "platform/headless.h"
#include "platform/host.h"

namespace {

// These three follow the usual sysexits.h numbers for a usage error, a file that cannot be created
// and an output error.
constexpr int kUsageError = 64;    // bad command line
constexpr int kCannotCreate = 73;  // the log or the snapshot directory cannot be made
constexpr int kCannotWrite = 74;   // standard output

// Printed on standard output when asked for and on standard error after a bad command line.
// Backslashes are doubled for the compiler, so the user sees \e where the source has two.
const char kUsage[] =
    "usage: pelgo-headless [--keys TEXT] [--log FILE] [--snapshots DIR] [--no-display]\n"
    "       pelgo-headless --help | --version\n"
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
    "  --version        the version\n"
    "With PELGO_MENU=1 it works in $XDG_DATA_HOME/pelgo (~/.local/share/pelgo), as pelgo does\n"
    "when started from the desktop menu; the log and snapshot paths are then taken from there.\n"
    "\n"
    "Exit status: as pelgo (0 normal end, 1 no display, 255 Ctrl-Break, else the failure\n"
    "number of the report); 64 bad command line; 73 the log, the snapshot directory or (with\n"
    "PELGO_MENU=1) the data folder or a file in it cannot be made; 66 (with PELGO_MENU=1) no\n"
    "examples are installed to begin with.\n";

// Prints what and arg with nothing between them, so each caller ends what with its own space. It
// returns the status instead of exiting, for main to pass on.
int UsageError(const char* what, const char* arg) {
  std::fprintf(stderr, "pelgo-headless: %s%s\n%s", what, arg, kUsage);
  return kUsageError;
}

bool IsOption(const char* arg, const char* name) {
  return std::strcmp(arg, name) == 0;
}

}  // namespace

// The arguments are walked twice: first only to look for help or version, then, once the working
// directory is settled, to apply the options in order. An option that fails in the second pass
// does not undo earlier ones, so a log may already have been created.
int main(int argc, char** argv) {
  // --help and --version answer before any other option makes a file.
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (IsOption(option, "--help") || IsOption(option, "-h") || IsOption(option, "--version")) {
      std::fputs(IsOption(option, "--version") ? "pelgo-headless " PELGO_VERSION "\n" : kUsage,
                 stdout);
      // Standard output is buffered, so a full disk or closed pipe may show only at the flush;
      // without this test the program would report success.
      return std::fflush(stdout) == 0 ? 0 : kCannotWrite;
    }
    if (IsOption(option, "--keys") || IsOption(option, "--log") ||
        IsOption(option, "--snapshots")) {
      // Steps over the option's value, so that in "--keys --help" the second word is text to type
      // and not a request for help.
      ++i;
    }
  }
  // Must stay between the two passes: it may change the current directory, and relative log and
  // snapshot paths are resolved after that. With a nonzero status the run ends before either is
  // made.
  if (int status = pelgo::EnterMenuDirectory("pelgo-headless"); status != 0) return status;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (std::strcmp(option, "--no-display") == 0) {
      pelgo::HeadlessSetNoDisplay(true);
      continue;
    }
    bool takes_value = std::strcmp(option, "--keys") == 0 || std::strcmp(option, "--log") == 0 ||
                       std::strcmp(option, "--snapshots") == 0;
    if (!takes_value) return UsageError("unknown option ", option);
    // Tested before i moves on, because argv[argc] is a null pointer and must not reach the
    // setters as a value.
    if (i + 1 == argc) return UsageError("missing value after ", option);
    const char* value = argv[++i];
    if (std::strcmp(option, "--keys") == 0) {
      char error[128];
      // The reason for a refusal is read from error, which is used only on this failing path.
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
  // Comes last so that keys, log, snapshots and display setting are in place before the program
  // starts. RunProgram does not return; a normal end leaves through HostExit(0), so main has no
  // status of its own to give here.
  pelgo::HostRun(pelgo::RunProgram);
}
