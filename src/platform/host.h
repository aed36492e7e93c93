// Host services: everything that touches the window system, the keyboard, sound, signals and
// the process. Two implementations exist, chosen at link time: host_sdl.cpp for the program in
// its window, host_headless.cpp for tests and the scripted runner.
#pragma once
#include <cstdint>

namespace pelgo {

// The screen: 640x480 pixels, each an index into the standard 16-colour palette.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
using ScreenPixels = uint8_t[kScreenHeight][kScreenWidth];

// RGB of the standard 16-colour palette, 0xRRGGBB.
inline constexpr uint32_t kPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

struct HostKey {
  bool Break;    // Ctrl-Break was pressed
  uint8_t Code;  // character code; 0 for a key without one
  uint8_t Scan;  // scan code when Code is 0
};

// Runs the program, which ends the process through HostExit. The window host runs it on a
// thread of its own and serves the window on this one; the headless host runs it here.
[[noreturn]] void HostRun(void (*program)());

// Called once by the program before anything else.
void HostStart();
// Creates the visible screen. False when there is no display; HostScreenError says why.
bool HostOpenScreen();
const char* HostScreenError();
void HostCloseScreen();

// The picture the user is to see from now on (the host keeps a copy). Cheap: the window shows
// the newest picture handed over at its next display frame.
void HostShowScreen(const ScreenPixels& screen);
// True when the host would show a newer picture now (a display frame is due): a long
// computation then composes one and hands it over. Cheap enough to ask every few microseconds.
bool HostWantsScreen();

// The step count of the search that is running or ran last, kept by the optimiser. The scripted
// runner types some keys at given steps and logs each beep with its step; the window ignores it.
void HostFollowSteps(const int32_t* steps);

// True when a key (or Ctrl-Break) is waiting. The search asks this for every step and
// candidate, so the answer is one load and a comparison.
bool HostKeyWaiting();
// True when HostKeyWaiting would say so once the step count that HostFollowSteps follows has
// grown by `steps` (0 or more, and not past INT32_MAX), if nothing but that count changed
// meanwhile. The search asks this before it takes a span of steps that another thread walked,
// to stop at the very step the one-thread walk stops at. The scripted runner types its keys at
// step counts and answers for the count then; the window's keys come with time, not steps, so
// it answers whether a key is waiting now.
bool HostKeyDueWithin(int32_t steps);
// Waits for the next key, showing the last picture handed over.
HostKey HostWaitKey();
// Drops every key waiting (not Ctrl-Break).
void HostDropKeys();

// A tone for the given time; returns when it has ended.
void HostBeep(int tone_hz, int duration_ms);

// Ends the process. The screen is closed first if it is open.
[[noreturn]] void HostExit(int status);

}  // namespace pelgo
