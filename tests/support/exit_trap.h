// Running a piece of the program in-process with its exits trapped, for tests and fuzz targets
// that call the loaders, whose checks end the program on a failure.
#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <string>

#include "failure/failure.h"
#include "platform/headless.h"

namespace pelgo_test {

constexpr int kReturned = -1;

struct Trapped {
  int Status = kReturned;  // the exit status, or kReturned when the body returned
  std::string Out, Err;    // what it wrote on standard output and standard error
};

namespace trap_detail {
inline std::string TakeAll(int fd) {
  std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) text.clear();
  close(fd);
  return text;
}
}  // namespace trap_detail

// Runs body with the headless host's exit trapped. The program leaves its file open and its
// failure waiting when it exits on a failure: both are cleared here.
inline Trapped RunTrapped(void (*body)()) {
  int saved_out = dup(STDOUT_FILENO);
  int saved_err = dup(STDERR_FILENO);
  int out = memfd_create("stdout", 0);
  int err = memfd_create("stderr", 0);
  constexpr int kFdScan = 64;
  bool open_before[kFdScan];
  for (int fd = 0; fd < kFdScan; ++fd) open_before[fd] = fcntl(fd, F_GETFD) != -1;
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  Trapped result;
  std::jmp_buf trap;
  volatile int status = kReturned;
  int jumped = setjmp(trap);
  if (jumped == 0) {
    pelgo::HeadlessExitTrap = &trap;
    body();
  } else {
    status = jumped - 1;
  }
  pelgo::HeadlessExitTrap = nullptr;
  pelgo::IoResult = 0;
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  for (int fd = 0; fd < kFdScan; ++fd) {
    if (!open_before[fd] && fcntl(fd, F_GETFD) != -1) close(fd);
  }
  result.Status = status;
  result.Out = trap_detail::TakeAll(out);
  result.Err = trap_detail::TakeAll(err);
  return result;
}

}  // namespace pelgo_test
