// The keyboard command loop: the program's main loop.
#pragma once
#include <cstdint>

namespace pelgo {

struct EditorCursorData {
  int16_t CurrentRoute;    // 1..4
  int16_t CursorPosition;  // 1..Count of the current route; 0 on an empty route
};

inline EditorCursorData EditorCursor;

// Runs passes (redraw, label, cursor, key, command) until Escape.
void RunEditor();
// Applies one key code to the routes and the cursor (no drawing, no key reads except for "o").
void ApplyKey(uint8_t code);

}  // namespace pelgo
