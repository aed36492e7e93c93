// The fixed sequence: load, edit in graphics mode until Escape, save, exit 0.
#include "driver/driver.h"

#include "data/address_map.h"
#include "data/route_set.h"
#include "editor/editor.h"
#include "platform/host.h"
#include "screen/graphics.h"

namespace pelgo {

void RunProgram() {
  HostStart();
  LoadAddressMap();
  ComputeDistances();
  InitColours();
  LoadRoutes();
  OpenGraphics();
  RunEditor();
  CloseGraphics();
  SaveRoutes();
  HostExit(0);
}

}  // namespace pelgo
