// Placeholder until the data layer lands.
#include <cstdlib>
#include "data/address_map.h"
#include "data/route_set.h"
#include "driver/driver.h"
namespace pelgo {
void LoadAddressMap() {}
void ComputeDistances() {}
void InitColours() {}
void LoadRoutes() {}
void SaveRoutes() {}
void CheckFileResult(std::source_location) {}
}  // namespace pelgo
