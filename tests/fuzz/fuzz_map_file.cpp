// Fuzz target: the input as "pelgo.dat", loaded as the program does (LoadAddressMap, then
// ComputeDistances), with the failure exit trapped. The map, the distance table, the failure
// number and its line on standard error must be what the number grammar gives for the same
// bytes in memory.
#include <cstring>
#include <string>

#include "data/address_map.h"
#include "data/number_text.h"
#include "failure/failure.h"
#include "fuzz_support.h"

namespace {

using namespace pelgo;
using namespace pelgo::fuzz;

void LoadMap() {
  LoadAddressMap();
  ComputeDistances();
}

// What loading must give, from the same grammar on the input in memory: the map (as far as
// the first failing record), the exit status and the line on standard error.
int ExpectedLoad(const uint8_t* data, size_t size, AddressMapData& map, std::string& err) {
  std::memset(&map, 0, sizeof map);
  NumberReader text = ReaderOfBytes("pelgo.dat", data, size);
  int status = kReturned;
  for (int record = 0; record < kPointCount && status == kReturned; ++record) {
    int16_t p = ReadNumber(text);
    NumberToken index = text.Token;
    int16_t x = ReadNumber(text);
    int16_t y = ReadNumber(text);
    if (IoResult == 0 && (p < 0 || p >= kPointCount)) {
      SetRangeFailure(text, index, "map index", p, kPointCount - 1);
    }
    if (IoResult != 0) {
      status = IoResult;
      err = std::string("pelgo: ") + IoFailureDetail() + "\n";
    } else {
      map.X[p] = x;
      map.Y[p] = y;
    }
    SkipLine(text);
  }
  IoResult = 0;
  return status;
}

int16_t Distance16(int a, int b) {
  auto abs16 = [](int v) { return static_cast<int16_t>(v < 0 ? -v : v); };
  int16_t dy = abs16(static_cast<int16_t>(AddressMap.Y[a] - AddressMap.Y[b]));
  int16_t dx = abs16(static_cast<int16_t>(AddressMap.X[a] - AddressMap.X[b]));
  return static_cast<int16_t>(dy + dx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  WriteInput("pelgo.dat", data, size);
  std::memset(&AddressMap, 0, sizeof AddressMap);
  std::memset(DistanceTable, 0, sizeof DistanceTable);
  const pelgo_test::Trapped run = RunTrapped(LoadMap);
  const int status = run.Status;
  const std::string& err = run.Err;

  AddressMapData want;
  std::string want_err;
  int want_status = ExpectedLoad(data, size, want, want_err);
  FUZZ_CHECK(status == want_status, "exit status %d, want %d", status, want_status);
  FUZZ_CHECK(err == want_err, "standard error '%s', want '%s'", err.c_str(), want_err.c_str());
  for (int p = 0; p < kPointCount; ++p) {
    FUZZ_CHECK(AddressMap.X[p] == want.X[p] && AddressMap.Y[p] == want.Y[p],
               "point %d at (%d, %d), want (%d, %d)", p, AddressMap.X[p], AddressMap.Y[p],
               want.X[p], want.Y[p]);
  }
  if (status != kReturned) return 0;
  for (int a = 0; a < kPointCount; ++a) {
    for (int b = 0; b < kPointCount; ++b) {
      FUZZ_CHECK(DistanceTable[a][b] == Distance16(a, b), "distance %d-%d is %d, want %d", a, b,
                 DistanceTable[a][b], Distance16(a, b));
    }
  }
  return 0;
}
