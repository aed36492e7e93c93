// PC keyboard semantics (two-code extended keys, Ctrl-Break at the next read) and the beep.
#include "screen/keyboard.h"

#include "failure/failure.h"
#include "platform/host.h"
#include "screen/display.h"
#include "screen/graphics.h"

namespace pelgo {

namespace {
int pending_scan = -1;  // scan code of an extended key, returned by the next read
}

uint8_t ReadKey() {
  if (pending_scan >= 0) {
    uint8_t scan = static_cast<uint8_t>(pending_scan);
    pending_scan = -1;
    return scan;
  }
  ShowScreen();
  HostKey key = HostWaitKey();
  if (key.Break) {
    HostDropKeys();
    CloseGraphics();
    EndWithBreak();
  }
  if (key.Code == 0) pending_scan = key.Scan;
  return key.Code;
}

bool KeyPressed() {
  return pending_scan >= 0 || HostKeyWaiting();
}

bool KeyDueWithin(int32_t steps) {
  return pending_scan >= 0 || HostKeyDueWithin(steps);
}

void Beep() {
  // The tone marks something the user should see (a better order, the end of a search): a host
  // that would show a picture now gets it first.
  if (HostWantsScreen()) ShowScreen();
  HostBeep(400, 40);
}

}  // namespace pelgo
