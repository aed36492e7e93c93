// Controls of the headless host, for the scripted runner and for tests.
#pragma once
#include <csetjmp>
#include <cstddef>

#include "platform/host.h"

namespace pelgo {

// Parses a key script (see `pelgo-headless --help`) and queues its keys. False and a message
// in error when the script is malformed.
bool HeadlessSetKeys(const char* script, char* error, size_t error_size);
// One JSON object per line for every key read, beep, snapshot and the exit.
bool HeadlessSetLog(const char* path);
// A PNG of the screen at every key read (DIR/key-0001.png, ...) and at leaving graphics mode
// (DIR/last.png).
bool HeadlessSetSnapshots(const char* dir);
// Makes HostOpenScreen fail, as on a machine without a display.
void HeadlessSetNoDisplay(bool no_display);
// Forgets keys, beeps, log, snapshots and the no-display setting.
void HeadlessReset();

// Beeps sounded so far, and the optimiser's step count at each (the first kMaxBeepLog).
constexpr int kMaxBeepLog = 4096;
int HeadlessBeepCount();
long HeadlessBeepSteps(int index);
// Keys read so far by HostWaitKey.
int HeadlessKeysRead();
// The last picture handed to HostShowScreen, and how many have been handed over.
const ScreenPixels& HeadlessShownScreen();
int HeadlessScreensShown();

// Tests: while set, HostExit jumps here (longjmp value = status + 1, so 0 is distinguishable)
// instead of ending the process.
inline std::jmp_buf* HeadlessExitTrap = nullptr;

}  // namespace pelgo
