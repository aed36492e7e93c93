// The four open routes that leave the depot, and their route files.
#pragma once
#include <cstdint>

#include "data/address_map.h"

namespace pelgo {

constexpr int kRouteCount = 4;
constexpr int kMaxPosition = 120;  // positions 0..120; 0 is always the depot

struct Route {
  int16_t Count;                     // addresses at positions 1..Count
  PointId Points[kMaxPosition + 1];  // Points[0] is the depot
  int16_t Len;                       // open-path length, 16-bit wrapping
  int16_t Colour;                    // palette index
};

// Routes are numbered 1..4; element 0 is unused.
inline Route RouteSet[kRouteCount + 1];

// Sets the drawing colour of each route (12, 6, 9, 0).
void InitColours();
// Reads "pelgo.in" and computes every route's Len.
void LoadRoutes();
// The same loop on the route file `name`, reporting to the observer, which also tests each
// step's result in place of CheckFileResult (data/load_observer.h).
void LoadRoutesFrom(const char* name, const LoadObserver& observer);
// Writes the routes to "pelgo.out": the complete new file or, on failure, the old one untouched.
void SaveRoutes();
// Length of route r by the route-length rule (sum of legs from the depot, no return leg).
int16_t RouteLength(int r);
// The same sum in 32 bits, for routes longer than 32767; its low 16 bits are RouteLength.
int32_t RouteLengthWide(int r);

}  // namespace pelgo
