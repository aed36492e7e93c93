// The test after every file operation, and the failure report.
#include <stdio.h>
#include <unistd.h>

#include <cstdint>

#include "data/text_file.h"
#include "driver/driver.h"
#include "screen/host.h"

namespace pelgo {

void FormatFailureLocation(const std::source_location& site, char out[10]) {
  // The source file's own name (not its build path) hashed to 16 bits, then the line:
  // stable across checkouts, and distinct for every check.
  const char* name = site.file_name();
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  uint32_t hash = 2166136261u;
  for (const char* p = name; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
  }
  unsigned segment = (hash ^ (hash >> 16)) & 0xFFFFu;
  snprintf(out, 10, "%04X:%04X", segment, static_cast<unsigned>(site.line() & 0xFFFFu));
}

void CheckFileResult(std::source_location site) {
  if (IoResult == 0) return;
  int failure = IoResult;
  IoResult = 0;
  char location[10];
  FormatFailureLocation(site, location);
  char report[48];
  int length =
      snprintf(report, sizeof report, "Runtime error %03d at %s.\r\n", failure % 1000, location);
  ssize_t ignored = write(STDOUT_FILENO, report, static_cast<size_t>(length));
  (void)ignored;
  HostExit(failure);
}

}  // namespace pelgo
