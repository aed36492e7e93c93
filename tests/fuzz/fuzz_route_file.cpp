// Fuzz target: the input as "pelgo.in", loaded with LoadRoutes on a fixed valid map, with the
// failure exit trapped. Counts and addresses must stay within the tables, and the routes,
// their lengths, the failure number and its line on standard error must be what the number
// grammar gives for the same bytes in memory.
#include <cstring>
#include <string>

#include "data/address_map.h"
#include "data/number_text.h"
#include "data/route_set.h"
#include "failure/failure.h"
#include "fuzz_support.h"

namespace {

using namespace pelgo;
using namespace pelgo::fuzz;

void SetUpMap() {
  for (int p = 0; p < kPointCount; ++p) {
    AddressMap.X[p] = static_cast<int16_t>(p * 37 % 600 + 20);
    AddressMap.Y[p] = static_cast<int16_t>(p * 53 % 450 + 30);
  }
  ComputeDistances();
}

struct ExpectedRoutes {
  int16_t Count[kRouteCount + 1];
  PointId Points[kRouteCount + 1][kMaxPosition + 1];
};

// What loading must give, from the same grammar on the input in memory: the routes as far as
// the first failing line, the exit status and the line on standard error.
int ExpectedLoad(const uint8_t* data, size_t size, ExpectedRoutes& want, std::string& err) {
  std::memset(&want, 0, sizeof want);
  NumberReader text = ReaderOfBytes("pelgo.in", data, size);
  auto read_line = [&text, &err](const char* what, int& status) {
    int16_t value = ReadNumber(text);
    SkipLine(text);
    if (IoResult == 0 && (value < 0 || value > kMaxPosition)) {
      SetRangeFailure(text, text.Token, what, value, kMaxPosition);
    }
    if (IoResult != 0) {
      status = IoResult;
      err = std::string("pelgo: ") + IoFailureDetail() + "\n";
    }
    IoResult = 0;
    return value;
  };
  int status = kReturned;
  for (int r = 1; r <= kRouteCount; ++r) {
    int16_t count = read_line("route count", status);
    if (status != kReturned) return status;
    want.Count[r] = count;
    for (int j = 1; j <= count; ++j) {
      int16_t p = read_line("address", status);
      if (status != kReturned) return status;
      want.Points[r][j] = p;
    }
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  static bool map_ready = false;
  if (!map_ready) SetUpMap();
  map_ready = true;
  WriteInput("pelgo.in", data, size);
  std::memset(RouteSet, 0, sizeof RouteSet);
  InitColours();
  const pelgo_test::Trapped run = RunTrapped(LoadRoutes);
  const int status = run.Status;
  const std::string& err = run.Err;

  ExpectedRoutes want;
  std::string want_err;
  int want_status = ExpectedLoad(data, size, want, want_err);
  FUZZ_CHECK(status == want_status, "exit status %d, want %d", status, want_status);
  FUZZ_CHECK(err == want_err, "standard error '%s', want '%s'", err.c_str(), want_err.c_str());
  for (int r = 1; r <= kRouteCount; ++r) {
    const Route& route = RouteSet[r];
    FUZZ_CHECK(route.Count >= 0 && route.Count <= kMaxPosition, "route %d count %d", r,
               route.Count);
    FUZZ_CHECK(route.Count == want.Count[r], "route %d count %d, want %d", r, route.Count,
               want.Count[r]);
    FUZZ_CHECK(route.Points[0] == 0, "route %d does not start at the depot", r);
    for (int j = 1; j <= kMaxPosition; ++j) {
      FUZZ_CHECK(route.Points[j] == want.Points[r][j], "route %d position %d holds %d, want %d", r,
                 j, route.Points[j], want.Points[r][j]);
    }
    if (status == kReturned) {
      int16_t len = 0;
      for (int j = 1; j <= route.Count; ++j) {
        len = static_cast<int16_t>(len + DistanceTable[want.Points[r][j - 1]][want.Points[r][j]]);
      }
      FUZZ_CHECK(route.Len == len, "route %d Len %d, want %d", r, route.Len, len);
    }
  }
  return 0;
}
