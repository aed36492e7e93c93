// Fuzz target: the number grammar on the input in memory, and on a file holding the input read
// through the 128-byte buffer (so tokens and line ends straddle refills). Number by number,
// both must give the same value, failure and its description, token and line, and stop at
// the same place.
#include <cstdio>
#include <cstring>

#include "data/number_text.h"
#include "failure/failure.h"
#include "fuzz_support.h"

namespace {

using namespace pelgo;
using namespace pelgo::fuzz;

bool SameToken(const NumberToken& a, const NumberToken& b) {
  return a.Line == b.Line && a.Length == b.Length &&
         std::memcmp(a.Text, b.Text, static_cast<size_t>(a.Length)) == 0;
}

// Reads the whole input the way the loaders do: numbers alone, or each number followed by
// SkipLine. A read that does not stop consumes a byte, so size + 1 reads reach the end.
void ReadPass(const uint8_t* data, size_t size, bool skip_lines) {
  TextFile file;
  NumberReader from_file = OpenNumberText(file, "pelgo.dat");
  FUZZ_CHECK(IoResult == 0, "open failed with %d", IoResult);
  NumberReader in_memory = ReaderOfBytes("pelgo.dat", data, size);
  bool stopped = false;
  int failure = 0;
  for (size_t n = 0; n <= size + 1 && !stopped && failure == 0; ++n) {
    int16_t want = ReadNumber(in_memory);
    failure = IoResult;
    char detail[256];
    snprintf(detail, sizeof detail, "%s", IoFailureDetail());
    IoResult = 0;
    int16_t got = ReadNumber(from_file);
    FUZZ_CHECK(IoResult == failure, "read %zu: failure %d, in memory %d", n, IoResult, failure);
    FUZZ_CHECK(failure == 0 || std::strcmp(detail, IoFailureDetail()) == 0,
               "read %zu: '%s', in memory '%s'", n, IoFailureDetail(), detail);
    FUZZ_CHECK(failure == 0 || failure == kInvalidNumber, "read %zu: failure %d", n, failure);
    FUZZ_CHECK(got == want, "read %zu: %d, in memory %d", n, got, want);
    FUZZ_CHECK(SameToken(from_file.Token, in_memory.Token),
               "read %zu: token of %d bytes on line %lld, in memory %d bytes on line %lld", n,
               from_file.Token.Length, static_cast<long long>(from_file.Token.Line),
               in_memory.Token.Length, static_cast<long long>(in_memory.Token.Line));
    IoResult = 0;
    if (failure != 0) break;
    if (skip_lines) SkipLine(in_memory);
    if (skip_lines) SkipLine(from_file);
    int next = PeekChar(in_memory);
    FUZZ_CHECK(PeekChar(from_file) == next, "read %zu: next byte %d, in memory %d", n,
               PeekChar(from_file), next);
    FUZZ_CHECK(from_file.Line == in_memory.Line, "read %zu: on line %lld, in memory %lld", n,
               static_cast<long long>(from_file.Line), static_cast<long long>(in_memory.Line));
    stopped = next < 0 || next == kCtrlZ;
  }
  FUZZ_CHECK(stopped || failure != 0, "the reads did not reach the end");
  if (stopped) {
    // At the end of the file or a Ctrl-Z every further read gives 0 without a failure.
    FUZZ_CHECK(ReadNumber(in_memory) == 0 && ReadNumber(from_file) == 0 && IoResult == 0,
               "a read past the stop gave a number");
  }
  IoResult = 0;
  CloseNumberText(from_file);
  FUZZ_CHECK(IoResult == 0, "close failed with %d", IoResult);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  WriteInput("pelgo.dat", data, size);
  ReadPass(data, size, false);
  ReadPass(data, size, true);
  IoResult = 0;
  return 0;
}
