// A plain implementation of the optimisation run, the obvious way: the bound by its double loop,
// the box test position by position, and every progress display drawn into the framebuffer.
// The program's search is compared with it.
#pragma once
#include <cstdint>

#include "data/address_map.h"
#include "data/route_set.h"
#include "optimiser/search.h"

namespace pelgo::reference {

// Same fields as the product's state, in an instance of its own.
using RefStateData = SearchStateData;

inline RefStateData RefState;

void RefOptimiseRoute(int16_t r);
void RefComputeRemainderBound();
void RefPrefixTest();

// Called at the end of every recorded order; null unless a test sets it.
inline void (*RefRecordHook)() = nullptr;

}  // namespace pelgo::reference

namespace pelgo::search_fixture {

struct PlacedPoint {
  PointId Id;
  int16_t X;
  int16_t Y;
};

// Clears the map, the routes and the headless host, places the given points (the rest stay at
// (0, 0)), fills the distance table, opens the screen, gives route r the addresses in order,
// makes it current and draws the map as the editor's pass would (which sets every Len).
void SetUpRun(const PlacedPoint* points, int point_count, int16_t r, const PointId* order,
              int count);
// Queues a headless key script; false when it is malformed.
bool SetKeys(const char* script);

}  // namespace pelgo::search_fixture
