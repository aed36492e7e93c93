// Shared by the fuzz targets: a private working directory, the exit trap, and a plain
// in-memory reference of the number rules that the buffered reader is compared with.
#pragma once
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "data/text_file.h"
#include "platform/headless.h"

namespace pelgo::fuzz {

// Aborts (a finding for libFuzzer, a failure for the corpus replay) when cond is false.
#define FUZZ_CHECK(cond, ...)                                                    \
  do {                                                                           \
    if (!(cond)) {                                                               \
      fprintf(stderr, "check failed at %s:%d: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                                              \
      fprintf(stderr, "\n");                                                     \
      abort();                                                                   \
    }                                                                            \
  } while (0)

inline char WorkDir[64];

inline void RemoveWorkDir() {
  unlink("pelgo.dat");
  unlink("pelgo.in");
  if (chdir("/") == 0) rmdir(WorkDir);
}

// The program reads fixed names from the current directory: work in a private one. The
// failure reports go to /dev/null so that the fuzzer's own output stays readable.
inline void SetUpOnce() {
  if (WorkDir[0] != '\0') return;
  const char* tmp = getenv("TMPDIR");
  snprintf(WorkDir, sizeof WorkDir, "%s/pelgo-fuzz-XXXXXX", tmp != nullptr ? tmp : "/tmp");
  FUZZ_CHECK(mkdtemp(WorkDir) != nullptr, "cannot make a working directory");
  FUZZ_CHECK(chdir(WorkDir) == 0, "cannot enter %s", WorkDir);
  atexit(RemoveWorkDir);
  int null_fd = open("/dev/null", O_WRONLY);
  FUZZ_CHECK(null_fd >= 0 && dup2(null_fd, STDOUT_FILENO) >= 0, "cannot silence stdout");
  close(null_fd);
}

inline void WriteInput(const char* name, const uint8_t* data, size_t size) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  FUZZ_CHECK(fd >= 0, "cannot create %s", name);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    FUZZ_CHECK(n > 0, "cannot write %s", name);
    done += static_cast<size_t>(n);
  }
  close(fd);
}

constexpr int kFdScan = 64;
constexpr int kReturned = -1;

// Runs body with HostExit trapped. Returns kReturned when body returned, else the exit
// status. The program leaves its file open when it exits on a failure; close what it left.
inline int RunTrapped(void (*body)()) {
  bool open_before[kFdScan];
  for (int fd = 0; fd < kFdScan; ++fd) open_before[fd] = fcntl(fd, F_GETFD) != -1;
  std::jmp_buf trap;
  int status = kReturned;
  int jumped = setjmp(trap);
  if (jumped == 0) {
    HeadlessExitTrap = &trap;
    body();
  } else {
    status = jumped - 1;
  }
  HeadlessExitTrap = nullptr;
  IoResult = 0;
  for (int fd = 0; fd < kFdScan; ++fd) {
    if (!open_before[fd] && fcntl(fd, F_GETFD) != -1) close(fd);
  }
  return status;
}

// The number rules, written the obvious way over a byte array.
struct RefReader {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
  bool Failed = false;  // a malformed number was met: every later read does nothing

  bool AtStop() const { return Pos == Size || Data[Pos] == kCtrlZ; }
};

inline bool RefDigit(uint8_t c, bool hex, uint64_t& value) {
  if (c >= '0' && c <= '9') {
    value = c - '0';
    return true;
  }
  if (!hex) return false;
  if (c >= 'a' && c <= 'f') c = static_cast<uint8_t>(c - 'a' + 'A');
  if (c < 'A' || c > 'F') return false;
  value = c - 'A' + 10;
  return true;
}

// False when the token is not a number in the 32-bit signed range.
inline bool RefParse(const uint8_t* token, size_t length, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < length && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  bool hex = i < length && token[i] == '$';
  if (hex) ++i;
  if (i == length) return false;
  uint64_t digit;
  for (size_t k = i; k < length; ++k) {
    if (!RefDigit(token[k], hex, digit)) return false;
  }
  while (i + 1 < length && token[i] == '0') ++i;  // leading zeros add nothing
  if (length - i > (hex ? 8u : 10u)) return false;
  uint64_t magnitude = 0;
  for (; i < length; ++i) {
    RefDigit(token[i], hex, digit);
    magnitude = magnitude * (hex ? 16 : 10) + digit;
  }
  if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

inline int16_t RefReadNumber(RefReader& r) {
  if (r.Failed) return 0;
  while (r.Pos < r.Size && r.Data[r.Pos] <= ' ' && r.Data[r.Pos] != kCtrlZ) ++r.Pos;
  if (r.AtStop()) return 0;
  size_t start = r.Pos;
  while (r.Pos < r.Size && r.Pos - start < kMaxTokenLength && r.Data[r.Pos] > ' ') ++r.Pos;
  int64_t value;
  if (!RefParse(r.Data + start, r.Pos - start, value)) {
    r.Failed = true;
    return 0;
  }
  return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

inline void RefSkipLine(RefReader& r) {
  if (r.Failed) return;
  while (!r.AtStop()) {
    uint8_t c = r.Data[r.Pos++];
    if (c == '\r') {
      if (r.Pos < r.Size && r.Data[r.Pos] == '\n') ++r.Pos;
      return;
    }
  }
}

constexpr int kMalformed = 106;

}  // namespace pelgo::fuzz
