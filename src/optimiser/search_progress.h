// The walk in order's screen and records: the progress display of every 20th step, the record
// written into the route, and a span of steps that a worker walked taken in one go.
//
// Invariant: once the walk in order has reached step s, by its own steps or by a span, the screen
// shows what the one-thread walk's displays up to step s left on it. Between displays,
// SearchPath[1..PathChanged - 1] has not been written since the path was last shown, and the
// first ShownGreyed segments of ShownPath are grey already, so a display copies and greys only
// what changed.
#pragma once
#include <cstdint>

#include "data/address_map.h"
#include "optimiser/search_span.h"

namespace pelgo {

struct alignas(64) ShownData {
  int PathChanged;
  int ShownGreyed;
};
inline ShownData Shown;

// The walk's path was written at depth d.
[[gnu::always_inline]] inline void PathWrittenAt(int d) {
  if (d < Shown.PathChanged) Shown.PathChanged = d;
}

// Replaces the progress path on the screen by SearchPath[0..SearchDepth].
void ShowSearchPath();
// The progress display of every 20th step: the path, the route's dots and the step count.
void ShowProgress();
// The walk in order records the order path[0..n] with its lengths cum[0..n]: the route, the
// screen, the beep and the record state. The path is the walk's own or one a worker carried.
void WriteRecord(const PointId* path, const int32_t* cum);

struct InOrderWalker;
// The walk in order takes a worker's span of steps: each record in it at its step, what the
// progress displays at the 20th steps after the last record would have left on the screen, and
// the step count after it.
void ApplySpan(InOrderWalker& t, const SpanView& v);

}  // namespace pelgo
