// Sounds beeps through the SDL host, one after another (1 unless a count is given), and prints
// how long each took from its request to its return, in microseconds, one line each.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host.h"

namespace {

int Count = 1;

long NowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000L + now.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) Count = std::atoi(argv[1]);
  pelgo::HostRun([] {
    pelgo::HostStart();
    for (int i = 0; i < Count; ++i) {
      const long start = NowUs();
      pelgo::HostBeep(400, 40);
      std::printf("%ld\n", NowUs() - start);
    }
    pelgo::HostExit(0);
  });
}
