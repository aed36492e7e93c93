// Fuzz target: ReadNumber and SkipLine on a file holding the input, compared number by number
// with the in-memory reference (the file is read through the 128-byte buffer, so tokens and
// line ends that straddle a refill are covered).
#include "data/text_file.h"
#include "fuzz_support.h"

namespace {

using namespace pelgo;
using namespace pelgo::fuzz;

// Reads the whole file twice the way the loaders do: numbers alone, then each number followed
// by SkipLine. Either way the reader must agree with the reference and reach the end.
void ReadPass(const uint8_t* data, size_t size, bool skip_lines) {
  TextFile file;
  OpenForReading(file, "pelgo.dat");
  FUZZ_CHECK(IoResult == 0, "open failed with %d", IoResult);
  RefReader ref{data, size};
  // Every read that does not stop consumes a byte, so size + 1 reads reach the end.
  for (size_t n = 0; n <= size + 1; ++n) {
    int16_t got = ReadNumber(file);
    int16_t want = RefReadNumber(ref);
    FUZZ_CHECK(IoResult == (ref.Failed ? kMalformed : 0), "read %zu: failure %d, want %d", n,
               IoResult, ref.Failed ? kMalformed : 0);
    FUZZ_CHECK(got == want, "read %zu: %d, want %d", n, got, want);
    if (skip_lines) SkipLine(file);
    if (skip_lines) RefSkipLine(ref);
    if (ref.Failed || ref.AtStop()) break;
  }
  FUZZ_CHECK(ref.Failed || ref.AtStop(), "reference did not reach the end");
  if (!ref.Failed) {
    // At the end of the file or a Ctrl-Z every further read gives 0 without a failure.
    FUZZ_CHECK(ReadNumber(file) == 0 && IoResult == 0, "read past the stop gave a number");
  }
  IoResult = 0;
  CloseFile(file);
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
