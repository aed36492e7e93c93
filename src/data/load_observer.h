// What the loaders of the map and route files report as they read, for a tool that explains
// the files: each number with its role, each line skipped, and each point where the program
// tests the result. Without an observer the loaders test with CheckFileResult, which ends the
// program at a failure; an observer decides itself whether loading goes on.
#pragma once
#include <cstddef>
#include <cstdint>

#include "data/number_text.h"
#include "failure/failure.h"

namespace pelgo {

enum class NumberRole { MapIndex, MapX, MapY, RouteCount, RouteAddress };
// Where the loader tests: after the open, after each record or route-file line, after the close.
enum class LoadCheck { Open, Line, Close };

struct LoadObserver {
  void* Context = nullptr;
  // After each ReadNumber; the reader stands right after the token (reader.Token, reader.Offset).
  void (*NumberRead)(void* context, NumberRole role, const NumberReader& reader,
                     int16_t value) = nullptr;
  // After each SkipLine, which passed over the bytes from `from` to reader.Offset.
  void (*LineSkipped)(void* context, const NumberReader& reader, size_t from) = nullptr;
  // In place of CheckFileResult, with IoResult as the program would test it: true lets the
  // loader go on, false makes it close the file and return.
  bool (*Check)(void* context, LoadCheck point) = nullptr;
};

// The loaders' three hooks; with no observer, the program's own test.
inline void NoteNumber(const LoadObserver* observer, NumberRole role, const NumberReader& reader,
                       int16_t value) {
  if (observer != nullptr && observer->NumberRead != nullptr) {
    observer->NumberRead(observer->Context, role, reader, value);
  }
}
inline void NoteSkippedLine(const LoadObserver* observer, const NumberReader& reader, size_t from) {
  if (observer != nullptr && observer->LineSkipped != nullptr) {
    observer->LineSkipped(observer->Context, reader, from);
  }
}
// The location of CheckFileResult's report is the loader's line that calls this.
inline bool CheckLoad(const LoadObserver* observer, LoadCheck point,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (observer == nullptr) {
    CheckFileResult(file, line);
    return true;
  }
  return observer->Check(observer->Context, point);
}

}  // namespace pelgo
