// The fixed sequence: load, edit in graphics mode until Escape, save, exit 0.
#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>

#include "data/address_map.h"
#include "data/route_set.h"
#include "editor/editor.h"
#include "optimiser/search.h"
#include "platform/cpus.h"
#include "platform/host.h"
#include "screen/graphics.h"

namespace pelgo {

int SearchCpuCount() {
  const int cpus = UsableCpuCount();
  return cpus > kMaxSearchThreads ? kMaxSearchThreads : cpus;
}

int SearchThreadCount() {
  const int count = SearchCpuCount();
  const char* text = std::getenv("PELGO_THREADS");
  if (text == nullptr || *text == '\0') return count;
  int value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    // The size test comes before the multiply, so a long run of digits stops early and cannot
    // overflow value. Signs and spaces are refused as well.
    if (*c < '0' || *c > '9' || value > kMaxSearchThreads) {
      value = -1;
      break;
    }
    value = value * 10 + (*c - '0');
  }
  // Catches the -1 set in the loop, a plain 0, and a number whose last digit took it past the
  // limit.
  if (value < 1 || value > kMaxSearchThreads) {
    std::fprintf(stderr, "pelgo: PELGO_THREADS must be a whole number from 1 to %d; using %d\n",
                 kMaxSearchThreads, count);
    return count;
  }
  return value;
}

void RunProgram() {
  HostStart();
  LoadAddressMap();
  // Has to come before LoadRoutes, which adds up legs from DistanceTable as it reads each address.
  ComputeDistances();
  InitColours();
  LoadRoutes();
  SetSearchThreads(SearchThreadCount());  // once the input has been read
  OpenGraphics();
  RunEditor();
  CloseGraphics();
  SaveRoutes();
  HostExit(0);
}

}  // namespace pelgo
