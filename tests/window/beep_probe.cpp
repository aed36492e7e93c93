// Sounds one beep through the SDL host and prints how long it took, in milliseconds.
#include <time.h>

#include <cstdio>

#include "platform/host.h"

int main() {
  pelgo::HostRun([] {
    pelgo::HostStart();
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pelgo::HostBeep(400, 40);
    clock_gettime(CLOCK_MONOTONIC, &end);
    long elapsed_ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
    std::printf("%ld\n", elapsed_ms);
    pelgo::HostExit(0);
  });
}
