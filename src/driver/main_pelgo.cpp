// Entry point of the program in its window. It takes no arguments for its work: only --help and
// --version, which answer without opening the window or reading a file.
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "driver/menu_start.h"
#include "platform/host.h"

namespace {

constexpr int kUsageError = 64;
constexpr int kCannotWrite = 74;  // standard output

const char kUsage[] =
    "usage: pelgo [--help | --version]\n"
    "Plans four delivery routes in a window: reads pelgo.dat and pelgo.in from the current\n"
    "directory, lets you edit the routes with single keys, and writes pelgo.out when you press\n"
    "Escape. Started from the desktop menu (PELGO_MENU=1), it works in $XDG_DATA_HOME/pelgo\n"
    "(~/.local/share/pelgo) instead, with the installed examples at first. See pelgo(1).\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") != 0 && std::strcmp(arg, "-h") != 0 &&
        std::strcmp(arg, "--version") != 0) {
      std::fprintf(stderr, "pelgo: unknown argument %s\nusage: pelgo [--help | --version]\n", arg);
      return kUsageError;
    }
  }
  if (argc > 1) {
    std::fputs(std::strcmp(argv[1], "--version") == 0 ? "pelgo " PELGO_VERSION "\n" : kUsage,
               stdout);
    return std::fflush(stdout) == 0 ? 0 : kCannotWrite;
  }
  if (int status = pelgo::EnterMenuDirectory("pelgo"); status != 0) return status;
  pelgo::HostRun(pelgo::RunProgram);
}
