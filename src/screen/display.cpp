// The progress layer and the deferred drawing of a search, and handing the screen to the host.
#include "screen/display.h"

#include <cstring>

#include "screen/graphics.h"
#include "screen/map_view.h"

namespace pelgo {

namespace {

constexpr int kGrey = 8;
constexpr int kMaxDeferredLines = 2048;

struct DisplayData {
  // The progress layer: a path, then white dots, then the step count, in that order on top.
  const PointId* Path;  // Path[0..PathCount], or null
  int PathCount;
  uint8_t PathColour;
  const PointId* Dots;  // Dots[0..DotCount-1]
  int DotCount;
  bool MarksShown;  // the dots and Steps
  int32_t Steps;

  // Work owed to the framebuffer: first a full redraw of the map, then the status fill and the
  // grey lines, all in one colour, so their order among themselves does not matter.
  bool MapPending;
  bool FillPending;
  int LineCount;
  int32_t Lines[kMaxDeferredLines][4];

  // Generation in which segment a->b was last greyed; a new generation starts with each run
  // and each full redraw.
  uint32_t Greyed[kPointCount][kPointCount];
  uint32_t Generation;

  bool LayerChanged;      // the layer or the owed work changed since the screen was last shown
  uint32_t ShownChanges;  // Graphics.Changes when the screen was last shown
  ScreenPixels Composed;
};

DisplayData Display;

inline bool ValidPoint(PointId p) {
  return p >= 0 && p < kPointCount;
}

// Path, then dots, then text: the order the search itself would draw them in.
void DrawLayer(ScreenPixels& px) {
  if (Display.Path != nullptr) {
    const int count = Display.PathCount < kPointCount - 1 ? Display.PathCount : kPointCount - 1;
    for (int k = 1; k <= count; ++k) {
      const PointId a = Display.Path[k - 1];
      const PointId b = Display.Path[k];
      if (!ValidPoint(a) || !ValidPoint(b)) continue;
      RasterLine(px, ScreenX(AddressMap.X[a]), ScreenY(AddressMap.Y[a]), ScreenX(AddressMap.X[b]),
                 ScreenY(AddressMap.Y[b]), Display.PathColour);
    }
  }
  if (Display.MarksShown) {
    for (int k = 0; k < Display.DotCount; ++k) {
      const PointId p = Display.Dots[k];
      if (!ValidPoint(p)) continue;
      const int x = ScreenX(AddressMap.X[p]);
      const int y = ScreenY(AddressMap.Y[p]);
      if (x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight) px[y][x] = 15;
    }
    char text[256];
    RasterText(px, kStatusX1, kStatusY1, FormatNumber(Display.Steps, 10, text), Display.PathColour);
  }
}

bool LayerShown() {
  return Display.Path != nullptr || Display.MarksShown;
}

void DropLayer() {
  if (LayerShown()) Display.LayerChanged = true;
  Display.Path = nullptr;
  Display.PathCount = 0;
  Display.MarksShown = false;
}

void DropOwedWork() {
  Display.MapPending = false;
  Display.FillPending = false;
  Display.LineCount = 0;
}

void FlushOwedWork() {
  if (!Display.MapPending && !Display.FillPending && Display.LineCount == 0) return;
  const uint8_t colour = Graphics.Colour;
  const uint8_t fill = Graphics.FillColour;
  if (Display.MapPending) DrawMap();
  if (Display.FillPending) {
    SetFillSolid(kGrey);
    FillRect(kStatusX1, kStatusY1, kStatusX2, kStatusY2);
  }
  SetColour(kGrey);
  for (int k = 0; k < Display.LineCount; ++k) {
    const int32_t* line = Display.Lines[k];
    DrawLine(line[0], line[1], line[2], line[3]);
  }
  DropOwedWork();
  Graphics.Colour = colour;
  Graphics.FillColour = fill;
}

void NewGeneration() {
  if (++Display.Generation == 0) {  // wrapped: forget every old mark
    std::memset(Display.Greyed, 0, sizeof Display.Greyed);
    Display.Generation = 1;
  }
}

}  // namespace

void BeginProgress(const PointId* dots, int dot_count) {
  Display.Dots = dots;
  Display.DotCount = dot_count < kPointCount ? dot_count : kPointCount;
  NewGeneration();  // the last run's flattened path lies on its greys
}

void GreySegment(PointId a, PointId b) {
  // A segment greyed in this generation is still grey in the framebuffer, unless a status fill
  // in another colour has been drawn over it.
  if (Graphics.FillColour == kGrey && Display.Greyed[a][b] == Display.Generation) return;
  Display.Greyed[a][b] = Display.Generation;
  if (Display.LineCount == kMaxDeferredLines) FlushOwedWork();
  int32_t* line = Display.Lines[Display.LineCount++];
  line[0] = ScreenX(AddressMap.X[a]);
  line[1] = ScreenY(AddressMap.Y[a]);
  line[2] = ScreenX(AddressMap.X[b]);
  line[3] = ScreenY(AddressMap.Y[b]);
  Display.LayerChanged = true;
}

void ClearStatusField() {
  if (Graphics.FillColour != kGrey) {
    FlushOwedWork();  // drawing keeps its order
    FillRect(kStatusX1, kStatusY1, kStatusX2, kStatusY2);
    return;
  }
  Display.FillPending = true;
  Display.LayerChanged = true;
}

void ShowProgressPath(const PointId* path, int count, int colour) {
  Display.Path = path;
  Display.PathCount = count;
  Display.PathColour = static_cast<uint8_t>(colour & 15);
  // A progress display sets the marks again; a record's path runs through every address and
  // its status fill has cleared the old count.
  Display.MarksShown = false;
  Display.LayerChanged = true;
}

void ShowProgressMarks(int32_t steps) {
  Display.MarksShown = true;
  Display.Steps = steps;
  Display.LayerChanged = true;
}

void RedrawMapLater() {
  DropOwedWork();
  DropLayer();
  SetRouteLengths();
  SetColour(14);
  SetFillSolid(kGrey);
  Display.MapPending = true;
  Display.LayerChanged = true;
  NewGeneration();
}

bool GreysInAnyOrder() {
  return Graphics.FillColour == kGrey;
}

void EndProgress() {
  FlushOwedWork();
  // The screen looks the same as before; only where its pixels are kept changes.
  if (LayerShown()) DrawLayer(Framebuffer);
  DropLayer();
  Display.Dots = nullptr;
  Display.DotCount = 0;
}

void ComposeScreen(ScreenPixels& out) {
  FlushOwedWork();
  std::memcpy(out, Framebuffer, sizeof(ScreenPixels));
  DrawLayer(out);
}

void ShowScreen() {
  if (!Display.LayerChanged && Display.ShownChanges == Graphics.Changes) return;
  ComposeScreen(Display.Composed);
  Display.LayerChanged = false;
  Display.ShownChanges = Graphics.Changes;
  HostShowScreen(Display.Composed);
}

}  // namespace pelgo
