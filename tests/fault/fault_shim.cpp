// LD_PRELOAD shim that makes one kind of file call fail, for the fault-injection tests.
// PELGO_FAULT="CALL:PREFIX:ERRNO" makes CALL fail with ERRNO on files whose name starts with
// PREFIX, for instance "write:pelgo.out.:5" (EIO on the temporary of the save). CALL is one
// of open, mkostemp, read, write, fsync, close, rename. ERRNO 0 lets the call through.
// PELGO_FAULT_GATE=FIFO holds the first matching call until the FIFO has been opened for writing
// and closed again, so that a test can act while the program is inside that call.
// PELGO_FAULT="nofile" instead lowers the open-file limit at start-up to the descriptors
// already in use, so the program's first open fails for real (EMFILE). Without PELGO_FAULT
// nothing changes.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct Fault {
  bool Parsed;
  char Call[16];
  char Prefix[64];
  int Errno;
};

Fault TheFault;

const Fault& CurrentFault() {
  if (!TheFault.Parsed) {
    TheFault.Parsed = true;
    const char* setting = getenv("PELGO_FAULT");
    if (setting == nullptr || sscanf(setting, "%15[^:]:%63[^:]:%d", TheFault.Call, TheFault.Prefix,
                                     &TheFault.Errno) != 3) {
      TheFault.Call[0] = '\0';
    }
  }
  return TheFault;
}

bool NameMatches(const char* path) {
  const char* base = strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  return strncmp(base, TheFault.Prefix, strlen(TheFault.Prefix)) == 0;
}

// True when call on this path (or, with path null, on this descriptor) is to fail.
bool ShouldFail(const char* call, const char* path, int fd) {
  const Fault& fault = CurrentFault();
  if (strcmp(fault.Call, call) != 0) return false;
  if (path != nullptr) return NameMatches(path);
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return false;
  target[n] = '\0';
  return NameMatches(target);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Waits, once, for the test at the gate: its writer comes and goes.
void WaitAtGate() {
  static bool passed = false;
  const char* gate = getenv("PELGO_FAULT_GATE");
  if (passed || gate == nullptr || gate[0] == '\0') return;
  passed = true;
  int saved_errno = errno;
  int fd;
  do {
    fd = Next<int (*)(const char*, int, ...)>("open")(gate, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    char byte;
    ssize_t n;
    do {
      n = Next<ssize_t (*)(int, void*, size_t)>("read")(fd, &byte, 1);
    } while (n > 0 || (n < 0 && errno == EINTR));
    Next<int (*)(int)>("close")(fd);
  }
  errno = saved_errno;
}

// True when the matching call is to fail (errno is set); a matching call waits at the gate.
bool Inject(const char* call, const char* path, int fd) {
  if (!ShouldFail(call, path, fd)) return false;
  WaitAtGate();
  if (TheFault.Errno == 0) return false;
  errno = TheFault.Errno;
  return true;
}

// Runs once every library is loaded, before the program's main.
__attribute__((constructor)) void LowerOpenFileLimit() {
  const char* setting = getenv("PELGO_FAULT");
  if (setting == nullptr || strcmp(setting, "nofile") != 0) return;
  int lowest_free = 0;
  while (fcntl(lowest_free, F_GETFD) != -1) ++lowest_free;
  rlimit limit{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (Inject("open", path, -1)) return -1;
  return Next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int mkostemp(char* path_template, int flags) {
  if (Inject("mkostemp", path_template, -1)) return -1;
  return Next<int (*)(char*, int)>("mkostemp")(path_template, flags);
}

ssize_t read(int fd, void* buffer, size_t count) {
  if (Inject("read", nullptr, fd)) return -1;
  return Next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (Inject("write", nullptr, fd)) return -1;
  return Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, count);
}

int fsync(int fd) {
  if (Inject("fsync", nullptr, fd)) return -1;
  return Next<int (*)(int)>("fsync")(fd);
}

int close(int fd) {
  if (Inject("close", nullptr, fd)) {
    int err = errno;
    Next<int (*)(int)>("close")(fd);  // the descriptor is gone all the same, as on Linux
    errno = err;
    return -1;
  }
  return Next<int (*)(int)>("close")(fd);
}

int rename(const char* from, const char* to) {
  if (Inject("rename", from, -1)) return -1;
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

}  // extern "C"
