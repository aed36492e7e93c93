// The test after every file operation, and the failure report.
#include "failure/failure.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

#include "platform/host.h"

namespace pelgo {

namespace {

// The description of the failure in IoResult: the file, the operation and the reason. A name,
// a line number and a quoted 32-byte token fit with room to spare.
char Detail[256];

}  // namespace

void SetIoFailure(int failure) {
  if (IoResult != 0) return;
  IoResult = failure;
  Detail[0] = '\0';
}

void DescribeIoFailure(const char* format, ...) {
  if (IoResult == 0 || Detail[0] != '\0') return;
  va_list args;
  va_start(args, format);
  vsnprintf(Detail, sizeof Detail, format, args);
  va_end(args);
}

const char* IoFailureDetail() {
  return Detail;
}

const char* FailureReason(int failure) {
  switch (failure) {
    case kFileNotFound:
      return strerror(ENOENT);
    case kTooManyOpenFiles:
      return strerror(EMFILE);
    case kAccessDenied:
      return strerror(EACCES);
    case kDiskFull:
      return strerror(ENOSPC);
    case kInvalidNumber:
      return "malformed number";
    case kWriteProtected:
      return strerror(EROFS);
    case kDeviceFailure:
      return strerror(EIO);
    case kRangeError:
      return "value outside the program's tables";
    default:
      return strerror(failure);
  }
}

int FailureNumberFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
      return kAccessDenied;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDiskFull;
    case EROFS:
      return kWriteProtected;
    case EIO:
      return kDeviceFailure;
    default:
      return err;
  }
}

void FormatFailureLocation(const char* file, int line, char out[10]) {
  // The source file's own name (not its build path) hashed to 16 bits, then the line:
  // stable across checkouts, and distinct for every check.
  const char* name = file;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  uint32_t hash = 2166136261u;
  for (const char* p = name; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
  }
  unsigned segment = (hash ^ (hash >> 16)) & 0xFFFFu;
  snprintf(out, 10, "%04X:%04X", segment, static_cast<unsigned>(line) & 0xFFFFu);
}

void CheckFileResult(const char* file, int line) {
  if (IoResult == 0) return;
  int failure = IoResult;
  IoResult = 0;
  char location[10];
  FormatFailureLocation(file, line, location);
  char report[48];
  int length =
      snprintf(report, sizeof report, "Runtime error %03d at %s.\r\n", failure % 1000, location);
  ssize_t ignored = write(STDOUT_FILENO, report, static_cast<size_t>(length));
  // Every failure of the program is described where it happens; the reason alone is a fallback.
  char message[sizeof Detail + 16];
  length = snprintf(message, sizeof message, "pelgo: %s\n",
                    Detail[0] != '\0' ? Detail : FailureReason(failure));
  ignored = write(STDERR_FILENO, message, static_cast<size_t>(length));
  (void)ignored;
  HostExit(failure);
}

void EndWithBreak() {
  static const char kBreakEcho[] = "^C\r\n";
  ssize_t ignored = write(STDOUT_FILENO, kBreakEcho, sizeof kBreakEcho - 1);
  (void)ignored;
  HostExit(255);
}

}  // namespace pelgo
