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

// Reads "pelgo.dat" from the current directory into AddressMap.
void LoadAddressMap();
// Fills DistanceTable from AddressMap with 16-bit wrap-around arithmetic.
void ComputeDistances();

}  // namespace pelgo
