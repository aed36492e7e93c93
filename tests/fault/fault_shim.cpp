// LD_PRELOAD shim that makes one kind of file call fail, for the fault-injection tests.
// PELGO_FAULT="CALL:PREFIX:ERRNO" makes CALL fail with ERRNO on files whose name starts with
// PREFIX, for instance "write:pelgo.out.:5" (EIO on the temporary of the save). CALL is one
// of open, mkostemp, read, write, fsync, close, rename, unlink, or "any" for all of them.
// ERRNO 0 lets the call through; "kill" lets it through and then ends the process with SIGKILL.
// A fourth field N ("any:pelgo.:kill:7") acts on the Nth matching call alone, and then
// PELGO_FAULT_HIT names a file the shim creates when it does, so that a test stepping N up
// knows when the calls have run out.
// PELGO_FAULT_GATE=FIFO holds the first matching call until the FIFO has been opened for writing
// and closed again, so that a test can act while the program is inside that call.
// PELGO_FAULT="nofile" instead lowers the open-file limit at start-up to the descriptors
// already in use, so the program's first open fails for real (EMFILE). Without PELGO_FAULT
// nothing changes.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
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
  bool Kill;  // the call goes through, then SIGKILL
  long Nth;   // 0: every matching call
  long Seen;  // matching calls so far
};

Fault TheFault;

const Fault& CurrentFault() {
  if (!TheFault.Parsed) {
    TheFault.Parsed = true;
    const char* setting = getenv("PELGO_FAULT");
    char action[16];
    int fields = setting == nullptr ? 0
                                    : sscanf(setting, "%15[^:]:%63[^:]:%15[^:]:%ld", TheFault.Call,
                                             TheFault.Prefix, action, &TheFault.Nth);
    if (fields < 3) {
      TheFault.Call[0] = '\0';
    } else {
      TheFault.Kill = strcmp(action, "kill") == 0;
      TheFault.Errno = TheFault.Kill ? 0 : atoi(action);
      if (fields == 3) TheFault.Nth = 0;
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
bool Matches(const char* call, const char* path, int fd) {
  const Fault& fault = CurrentFault();
  if (fault.Call[0] == '\0') return false;
  if (strcmp(fault.Call, call) != 0 && strcmp(fault.Call, "any") != 0) return false;
  if (path != nullptr) return NameMatches(path);
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return false;
  target[n] = '\0';
  return NameMatches(target);
}

enum Call { kOpen, kMkostemp, kRead, kWrite, kFsync, kClose, kRename, kUnlink, kCalls };
const char* const kCallNames[kCalls] = {"open",  "mkostemp", "read",   "write",
                                        "fsync", "close",    "rename", "unlink"};
// The real calls, looked up when the shim is loaded: a signal handler that removes a file comes
// through unlink here, and dlsym is no call for a handler to make.
void* RealCalls[kCalls];

template <typename F>
F Next(Call call) {
  void* real = __atomic_load_n(&RealCalls[call], __ATOMIC_ACQUIRE);
  if (real == nullptr) {  // a call from a library's start-up, before the shim's own
    real = dlsym(RTLD_NEXT, kCallNames[call]);
    __atomic_store_n(&RealCalls[call], real, __ATOMIC_RELEASE);
  }
  return reinterpret_cast<F>(real);
}

__attribute__((constructor)) void LookUpRealCalls() {
  for (int call = 0; call < kCalls; ++call) Next<void*>(static_cast<Call>(call));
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
    fd = Next<int (*)(const char*, int, ...)>(kOpen)(gate, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    char byte;
    ssize_t n;
    do {
      n = Next<ssize_t (*)(int, void*, size_t)>(kRead)(fd, &byte, 1);
    } while (n > 0 || (n < 0 && errno == EINTR));
    Next<int (*)(int)>(kClose)(fd);
  }
  errno = saved_errno;
}

// Tells the test that the Nth call has come.
void NoteHit() {
  const char* hit = getenv("PELGO_FAULT_HIT");
  if (hit == nullptr || hit[0] == '\0') return;
  int saved_errno = errno;
  int fd = Next<int (*)(const char*, int, ...)>(kOpen)(hit, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) Next<int (*)(int)>(kClose)(fd);
  errno = saved_errno;
}

// What to do with one call.
enum Action { kPass, kFail, kKillAfter };

// Whether the call is to fail (errno is set) or to be followed by SIGKILL; a matching call
// waits at the gate.
Action Inject(const char* call, const char* path, int fd) {
  if (!Matches(call, path, fd)) return kPass;
  if (TheFault.Nth > 0 && ++TheFault.Seen != TheFault.Nth) return kPass;
  if (TheFault.Nth > 0) NoteHit();
  WaitAtGate();
  if (TheFault.Kill) return kKillAfter;
  if (TheFault.Errno == 0) return kPass;
  errno = TheFault.Errno;
  return kFail;
}

// The call's result, after which a SIGKILL comes if the fault says so.
template <typename R>
R Then(Action action, R result) {
  if (action == kKillAfter) kill(getpid(), SIGKILL);
  return result;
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
  Action action = Inject("open", path, -1);
  if (action == kFail) return -1;
  return Then(action, Next<int (*)(const char*, int, ...)>(kOpen)(path, flags, mode));
}

int mkostemp(char* path_template, int flags) {
  Action action = Inject("mkostemp", path_template, -1);
  if (action == kFail) return -1;
  return Then(action, Next<int (*)(char*, int)>(kMkostemp)(path_template, flags));
}

ssize_t read(int fd, void* buffer, size_t count) {
  Action action = Inject("read", nullptr, fd);
  if (action == kFail) return -1;
  return Then(action, Next<ssize_t (*)(int, void*, size_t)>(kRead)(fd, buffer, count));
}

ssize_t write(int fd, const void* buffer, size_t count) {
  Action action = Inject("write", nullptr, fd);
  if (action == kFail) return -1;
  return Then(action, Next<ssize_t (*)(int, const void*, size_t)>(kWrite)(fd, buffer, count));
}

int fsync(int fd) {
  Action action = Inject("fsync", nullptr, fd);
  if (action == kFail) return -1;
  return Then(action, Next<int (*)(int)>(kFsync)(fd));
}

int close(int fd) {
  Action action = Inject("close", nullptr, fd);
  if (action == kFail) {
    int err = errno;
    Next<int (*)(int)>(kClose)(fd);  // the descriptor is gone all the same, as on Linux
    errno = err;
    return -1;
  }
  return Then(action, Next<int (*)(int)>(kClose)(fd));
}

int rename(const char* from, const char* to) {
  Action action = Inject("rename", from, -1);
  if (action == kFail) return -1;
  return Then(action, Next<int (*)(const char*, const char*)>(kRename)(from, to));
}

int unlink(const char* path) {
  Action action = Inject("unlink", path, -1);
  if (action == kFail) return -1;
  return Then(action, Next<int (*)(const char*)>(kUnlink)(path));
}

}  // extern "C"
