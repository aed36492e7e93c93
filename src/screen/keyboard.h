// Keyboard and speaker with PC semantics, on top of the host services.
#pragma once
#include <cstdint>

namespace pelgo {

// Shows the screen, waits for one key and returns its 8-bit code. A key without a character
// code returns 0
// and the next call returns its scan code without waiting. Ctrl-Break ends the program here
// (status 255, routes not written).
uint8_t ReadKey();
// True when ReadKey would return at once. Cheap: called for every candidate of the search.
bool KeyPressed();
// True when KeyPressed would say so after `steps` more search steps (see HostKeyDueWithin).
bool KeyDueWithin(int32_t steps);
// 400 Hz for 40 ms, after showing the screen if the host wants a picture; returns when the tone
// has ended.
void Beep();

}  // namespace pelgo
