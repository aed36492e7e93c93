// Placeholder until the optimiser lands.
#include "optimiser/search.h"
namespace pelgo {
void OptimiseRoute(int16_t) {}
}  // namespace pelgo
