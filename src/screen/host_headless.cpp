// Placeholder headless host until the real one lands.
#include <cstdlib>
#include "screen/host.h"
namespace pelgo {
void HostStart() {}
bool HostOpenScreen() { return true; }
const char* HostScreenError() { return ""; }
void HostCloseScreen() {}
bool HostKeyWaiting() { return false; }
HostKey HostWaitKey() { return HostKey{false, 27, 0}; }
void HostDropKeys() {}
void HostBeep(int, int) {}
void HostExit(int status) { std::exit(status); }
}  // namespace pelgo
