// Loading the map file and filling the distance table.
#include "data/address_map.h"

#include "data/number_text.h"
#include "failure/failure.h"

namespace pelgo {

void LoadAddressMap() {
  TextFile file;
  NumberReader map = OpenNumberText(file, "pelgo.dat");
  CheckFileResult();
  for (int record = 0; record < kPointCount; ++record) {
    int16_t p = ReadNumber(map);
    // Copied at once, because reading x and y overwrites map.Token and a range failure has to
    // quote the index.
    NumberToken index = map.Token;
    int16_t x = ReadNumber(map);
    int16_t y = ReadNumber(map);
    if (p < 0 || p >= kPointCount) SetRangeFailure(map, index, "map index", p, kPointCount - 1);
    // A failed read gives p = 0, which passes the range test; without this guard it would
    // overwrite the depot.
    if (IoResult == 0) {
      AddressMap.X[p] = x;
      AddressMap.Y[p] = y;
    }
    SkipLine(map);
    CheckFileResult();
  }
  CloseNumberText(map);
  CheckFileResult();
}

namespace {
int16_t Abs16(int16_t v) {
  return static_cast<int16_t>(v < 0 ? -v : v);
}
// The difference is cut to 16 bits: 30000 - (-30000) = 60000 becomes -5536, which Abs16 turns into
// 5536. Abs16 leaves -32768 negative.
int16_t Sub16(int16_t a, int16_t b) {
  return static_cast<int16_t>(a - b);
}
}  // namespace

void ComputeDistances() {
  for (int a = 0; a < kPointCount; ++a) {
    for (int b = 0; b < kPointCount; ++b) {
      int16_t dy = Abs16(Sub16(AddressMap.Y[a], AddressMap.Y[b]));
      int16_t dx = Abs16(Sub16(AddressMap.X[a], AddressMap.X[b]));
      DistanceTable[a][b] = static_cast<int16_t>(dy + dx);
    }
  }
}

}  // namespace pelgo
