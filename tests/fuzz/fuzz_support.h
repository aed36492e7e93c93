// Shared by the fuzz targets: a private working directory and the input written to a file; the
// exit trap (exit_trap.h) catches what the program writes.
#pragma once
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "exit_trap.h"
#include "failure/failure.h"
#include "platform/headless.h"

// Present when a sanitizer is linked in: where its reports go.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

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
inline int RealStderr = -1;  // standard error as the process got it

inline void RemoveWorkDir() {
  unlink("pelgo.dat");
  unlink("pelgo.in");
  if (chdir("/") == 0) rmdir(WorkDir);
}

// The program reads fixed names from the current directory: work in a private one. The
// failure reports go to /dev/null and the program's failure lines are caught, so that the
// fuzzer's own output stays readable; sanitizer reports still reach the real standard error.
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
  RealStderr = dup(STDERR_FILENO);
  FUZZ_CHECK(RealStderr >= 0, "cannot keep stderr");
  if (__sanitizer_set_report_fd != nullptr) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(RealStderr)));
  }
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

using pelgo_test::kReturned;
using pelgo_test::RunTrapped;

}  // namespace pelgo::fuzz
