// Loading the map file and filling the distance table.
#include "data/address_map.h"

#include "data/load_observer.h"
#include "data/number_text.h"
#include "failure/failure.h"

namespace pelgo {

namespace {

// The index in each record chooses its slot, so records may come in any order and a repeated index
// keeps the last one read.
void LoadMap(const char* name, const LoadObserver* observer) {
  TextFile file;
  NumberReader map = OpenNumberText(file, name);
  if (!CheckLoad(observer, LoadCheck::Open)) return;
  for (int record = 0; record < kPointCount; ++record) {
    int16_t p = ReadNumber(map);
    NoteNumber(observer, NumberRole::MapIndex, map, p);
    // Copied because reading x and y replaces map.Token, while a range failure has to quote the
    // index.
    NumberToken index = map.Token;
    int16_t x = ReadNumber(map);
    NoteNumber(observer, NumberRole::MapX, map, x);
    int16_t y = ReadNumber(map);
    NoteNumber(observer, NumberRole::MapY, map, y);
    if (p < 0 || p >= kPointCount) SetRangeFailure(map, index, "map index", p, kPointCount - 1);
    // A failed read gives 0, so without this test a malformed index would overwrite the depot, and
    // one out of range would write outside the arrays.
    if (IoResult == 0) {
      AddressMap.X[p] = x;
      AddressMap.Y[p] = y;
    }
    size_t line_start = map.Offset;
    SkipLine(map);
    NoteSkippedLine(observer, map, line_start);
    if (!CheckLoad(observer, LoadCheck::Line)) {
      CloseNumberText(map);
      return;
    }
  }
  CloseNumberText(map);
  CheckLoad(observer, LoadCheck::Close);
}

}  // namespace

void LoadAddressMap() {
  LoadMap("pelgo.dat", nullptr);
}

void LoadAddressMapFrom(const char* name, const LoadObserver& observer) {
  LoadMap(name, &observer);
}

namespace {
int16_t Abs16(int16_t v) {
  return static_cast<int16_t>(v < 0 ? -v : v);
}
int16_t Sub16(int16_t a, int16_t b) {
  return static_cast<int16_t>(a - b);
}
}  // namespace

void ComputeDistances() {
  for (int a = 0; a < kPointCount; ++a) {
    for (int b = 0; b < kPointCount; ++b) {
      // Each step wraps: coordinates -20000 and 20000 differ by -40000, which becomes 25536. The
      // sum can wrap as well: 20000 + 20000 is stored as -25536.
      int16_t dy = Abs16(Sub16(AddressMap.Y[a], AddressMap.Y[b]));
      int16_t dx = Abs16(Sub16(AddressMap.X[a], AddressMap.X[b]));
      DistanceTable[a][b] = static_cast<int16_t>(dy + dx);
    }
  }
}

int32_t WideDistance(PointId a, PointId b) {
  // The subtraction is done in int, so -20000 and 20000 are 40000 apart here.
  int32_t dy = AddressMap.Y[a] - AddressMap.Y[b], dx = AddressMap.X[a] - AddressMap.X[b];
  return (dy < 0 ? -dy : dy) + (dx < 0 ? -dx : dx);
}

}  // namespace pelgo
