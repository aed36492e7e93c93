// What the user sees: the framebuffer with the search's progress layer on top, and the drawing a
// search defers until the screen is next shown. A fast search replaces its progress path
// thousands of times a second; here that costs a few stores, and the lines are rasterised only
// when someone looks.
//
// Invariant: from BeginProgress to EndProgress, only this module draws. Between two full
// redraws the framebuffer then receives nothing but dark-grey (colour 8) lines over segments of
// paths shown before and the dark-grey status fill, so deferred greys may be drawn in any order,
// and a segment greyed once stays grey until the next full redraw and need not be greyed again.
// Everything else the search shows (its path, the address dots, the step count) lives in the
// progress layer, which is drawn over a copy of the framebuffer whenever the screen is composed.
#pragma once
#include <cstdint>

#include "data/address_map.h"
#include "platform/host.h"

namespace pelgo {

// A run starts: nothing is greyed yet, and `dots` (kept unchanged by the caller until
// EndProgress) are the addresses a progress display marks in white.
void BeginProgress(const PointId* dots, int dot_count);
// A dark-grey line over segment a->b, drawn when next needed; skipped when the segment is still
// grey from earlier in this run.
void GreySegment(PointId a, PointId b);
// Fills the status field in the fill colour (deferred when that is dark grey, as always after a
// full redraw).
void ClearStatusField();
// The progress path path[0..count] in `colour` over everything, read from the caller's array,
// which the caller keeps unchanged until the next call. Hides the dots and the step count.
void ShowProgressPath(const PointId* path, int count, int colour);
// The address dots and `steps`, right-aligned in ten characters in the status field in the
// path's colour, until the next path.
void ShowProgressMarks(int32_t steps);
// The same as DrawMap as far as anyone can tell: the lengths and the drawing state are set now,
// the pixels are painted when the screen is next needed. Drops the progress layer and every
// deferred grey.
void RedrawMapLater();
// True while greys and status fills may be drawn in any order (the fill colour is dark grey, as
// after every full redraw): many progress displays then leave what one does with all their greys.
bool GreysInAnyOrder();
// Deferred work done and the progress layer drawn into the framebuffer and dropped: from here
// on the framebuffer alone is the screen.
void EndProgress();

// The screen as the user should see it now.
void ComposeScreen(ScreenPixels& out);
// Hands the host the screen as the user should see it, when it changed since last shown.
void ShowScreen();

}  // namespace pelgo
