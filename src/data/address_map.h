// The depot and the 120 addresses, and the table of their city-block distances.
#pragma once
#include <cstdint>

namespace pelgo {

using PointId = int16_t;  // 0 is the depot, 1..120 the addresses
constexpr int kPointCount = 121;
constexpr int kAddressCount = 120;

struct AddressMapData {
  int16_t X[kPointCount];
  int16_t Y[kPointCount];
};

// Filled once at start-up by LoadAddressMap / ComputeDistances, read-only afterwards.
inline AddressMapData AddressMap;
inline int16_t DistanceTable[kPointCount][kPointCount];

struct LoadObserver;

// Reads "pelgo.dat" from the current directory into AddressMap.
void LoadAddressMap();
// The same loop on the map file `name`, reporting to the observer, which also tests each step's
// result in place of CheckFileResult (data/load_observer.h).
void LoadAddressMapFrom(const char* name, const LoadObserver& observer);
// Fills DistanceTable from AddressMap with 16-bit wrap-around arithmetic.
void ComputeDistances();
// The city-block distance of points a and b without the table's 16-bit wrap.
int32_t WideDistance(PointId a, PointId b);

}  // namespace pelgo
