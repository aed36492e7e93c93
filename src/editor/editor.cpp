// The editor's command loop: redraw, label, cursor, one key, one command.
#include "editor/editor.h"

#include <cstring>

#include "data/address_map.h"
#include "data/route_set.h"
#include "optimiser/search.h"
#include "screen/graphics.h"
#include "screen/keyboard.h"
#include "screen/map_view.h"

namespace pelgo {

namespace {

constexpr uint8_t kEscape = 27;
constexpr const char kTransferKeys[] = "!@#$";
constexpr int kYellow = 14;

// Moves the address at position `last` to position `first`; the ones between move one place
// towards the end. Position last+1, the parking place behind the route, keeps a copy of the
// moved address when it exists.
void RotateTowardsEnd(Route& route, int first, int last) {
  PointId moved = route.Points[last];
  for (int k = last; k > first; --k) route.Points[k] = route.Points[k - 1];
  route.Points[first] = moved;
  if (last < kMaxPosition) route.Points[last + 1] = moved;
}

// Moves the address at position `first` behind position `last`; the ones between move one
// place towards the start.
void RotateTowardsStart(Route& route, int first, int last) {
  PointId moved = route.Points[first];
  for (int k = first; k < last; ++k) route.Points[k] = route.Points[k + 1];
  route.Points[last] = moved;
  if (last < kMaxPosition) route.Points[last + 1] = moved;
}

// True when the cursor marks an address (not the depot) of the current route.
bool CursorOnAddress(const Route& route, int position) {
  return position >= 1 && position <= route.Count;
}

void SendToEnd(Route& route, int position) {
  if (CursorOnAddress(route, position)) RotateTowardsStart(route, position, route.Count);
}

void BringLastToCursor(Route& route, int position) {
  if (CursorOnAddress(route, position)) RotateTowardsEnd(route, position, route.Count);
}

void TransferTo(int target, Route& route, int position) {
  if (!CursorOnAddress(route, position)) return;  // empty route: the cursor marks the depot
  if (&RouteSet[target] == &route) {
    SendToEnd(route, position);
    return;
  }
  Route& to = RouteSet[target];
  if (to.Count >= kMaxPosition) return;  // no room: the address stays where it is
  to.Count = static_cast<int16_t>(to.Count + 1);
  to.Points[to.Count] = route.Points[position];
  route.Count = static_cast<int16_t>(route.Count - 1);
  for (int k = position; k <= route.Count; ++k) route.Points[k] = route.Points[k + 1];
}

void MarkCursor() {
  const Route& route = RouteSet[EditorCursor.CurrentRoute];
  if (EditorCursor.CursorPosition > route.Count) EditorCursor.CursorPosition = route.Count;
  PointId p = route.Points[EditorCursor.CursorPosition];
  DrawCircle(ScreenX(AddressMap.X[p]), ScreenY(AddressMap.Y[p]), 3);
}

}  // namespace

void ApplyKey(uint8_t code) {
  Route& route = RouteSet[EditorCursor.CurrentRoute];
  int16_t& position = EditorCursor.CursorPosition;
  switch (code) {
    case '1':
    case '2':
    case '3':
    case '4':
      EditorCursor.CurrentRoute = static_cast<int16_t>(code - '0');
      position = 1;
      break;
    case ',':
      if (position > 1) --position;
      break;
    case '.':
      if (position < route.Count) ++position;
      break;
    case 'i':
      BringLastToCursor(route, position);
      break;
    case 'd':
      SendToEnd(route, position);
      break;
    case '!':
    case '@':
    case '#':
    case '$':
      // The shifted digits of a US keyboard: "!" is route 1 ... "$" route 4.
      TransferTo(static_cast<int>(std::strchr(kTransferKeys, code) - kTransferKeys) + 1, route,
                 position);
      break;
    case 'o':
      OptimiseRoute(EditorCursor.CurrentRoute);
      position = 1;
      break;
    default:
      break;  // Escape and unbound codes change nothing
  }
}

void RunEditor() {
  EditorCursor.CurrentRoute = 1;
  EditorCursor.CursorPosition = 1;
  for (;;) {
    DrawMap();
    SetColour(kYellow);
    DrawText(520, 470, "edit");
    MarkCursor();
    uint8_t key = ReadKey();
    ApplyKey(key);
    if (key == kEscape) return;
  }
}

}  // namespace pelgo
