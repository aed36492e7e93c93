// pelgo-data opens no screen and never ends through the failure report (it reads the failure
// numbers itself), so of the host services it needs only the exit that the failure layer
// links against.
#include <cstdlib>

#include "platform/host.h"

namespace pelgo {

void HostExit(int status) {
  std::exit(status);
}

}  // namespace pelgo
