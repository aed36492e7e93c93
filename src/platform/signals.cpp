// Signal handlers shared by both hosts, and the removal of a held temporary file.
#include "platform/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace pelgo {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "signal handlers write NotedSignals");

std::atomic<void (*)()> WakeAfterSignal{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "signal handlers read this");

void NoteSignal(int signal) {
  NotedSignals.fetch_or(signal == SIGINT ? kBreakSignal : kQuitSignal);
  void (*wake)() = WakeAfterSignal.load();
  if (wake == nullptr) return;
  int saved_errno = errno;
  wake();
  errno = saved_errno;
}

// Signals that can be caught and whose default action ends the program, besides the three that
// are noted and SIGPIPE and SIGXFSZ, which are ignored. The real-time signals come on top.
constexpr int kEndingSignals[] = {
    SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

struct HeldFileData {
  char Path[kMaxHeldFiles][PATH_MAX];
  std::atomic<int> Held[kMaxHeldFiles];  // Path[i] names a file to remove at the end
  bool Caught[NSIG];                     // our handler replaced the default action of this signal
  bool ExitHookSet;
};

HeldFileData HeldFile;

void RemoveHeldFiles() {
  for (int i = 0; i < kMaxHeldFiles; ++i) {
    if (HeldFile.Held[i].exchange(0) != 0) unlink(HeldFile.Path[i]);
  }
}

bool AnyHeld() {
  for (const std::atomic<int>& held : HeldFile.Held) {
    if (held.load() != 0) return true;
  }
  return false;
}

// A fault raised by the kernel for an instruction comes again when the handler returns.
bool IsFault(int signal, const siginfo_t* info) {
  return info->si_code > 0 && (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL ||
                               signal == SIGFPE || signal == SIGTRAP);
}

// Removes the file, then lets the signal end the program as it would have: its default action
// is back, and the signal is raised again (or the fault recurs) once the handler returns.
void RemoveHeldFileAndEnd(int signal, siginfo_t* info, void*) {
  int saved_errno = errno;
  RemoveHeldFiles();
  ::signal(signal, SIG_DFL);
  if (!IsFault(signal, info)) raise(signal);
  errno = saved_errno;
}

// Catches the ending signals whose action is the default; ignored or handled ones are left.
void CatchEndingSignal(int signal) {
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) != 0) return;
  if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_sigaction = RemoveHeldFileAndEnd;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  HeldFile.Caught[signal] = sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  // A hang-up that was ignored when the program started (nohup) stays ignored.
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
    sigaction(SIGHUP, &action, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

void WakeOnSignals(void (*wake)()) {
  WakeAfterSignal.store(wake);
}

int CreateHeldTemporaryFile(char* name_template) {
  if (strlen(name_template) >= sizeof HeldFile.Path[0]) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int slot = 0;
  while (slot < kMaxHeldFiles && HeldFile.Held[slot].load() != 0) ++slot;
  if (slot == kMaxHeldFiles) {
    errno = EMFILE;
    return -1;
  }
  if (!HeldFile.ExitHookSet) HeldFile.ExitHookSet = atexit(RemoveHeldFiles) == 0;
  // Nothing may end the program between making the file and holding it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  int fd = mkostemp(name_template, O_CLOEXEC);
  int create_errno = errno;
  if (fd >= 0) {
    strcpy(HeldFile.Path[slot], name_template);
    HeldFile.Held[slot].store(1);
    for (int signal : kEndingSignals) CatchEndingSignal(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) CatchEndingSignal(signal);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = create_errno;
  return fd;
}

namespace {
// Signals sent to the thread by what it does itself; blocking them would end the program
// without a handler (faults) or keep an abort from its thread.
constexpr int kSynchronousSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};

void AsyncSignals(sigset_t* set) {
  sigfillset(set);
  for (int signal : kSynchronousSignals) sigdelset(set, signal);
}
}  // namespace

void BlockAsyncSignals(sigset_t* before) {
  sigset_t async;
  AsyncSignals(&async);
  pthread_sigmask(SIG_BLOCK, &async, before);
}

bool StartQuietThread(pthread_t* thread, void* (*run)(void*), void* argument, size_t stack_bytes) {
  // The new thread inherits the mask of this one at its creation: block, create, restore.
  sigset_t async, before;
  AsyncSignals(&async);
  pthread_sigmask(SIG_BLOCK, &async, &before);
  pthread_attr_t attributes;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
              pthread_create(thread, &attributes, run, argument) == 0;
    pthread_attr_destroy(&attributes);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

void ReleaseTemporaryFile(const char* name) {
  for (int i = 0; i < kMaxHeldFiles; ++i) {
    if (HeldFile.Held[i].load() != 0 && strcmp(HeldFile.Path[i], name) == 0) {
      HeldFile.Held[i].store(0);
    }
  }
  if (AnyHeld()) return;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (!HeldFile.Caught[signal]) continue;
    HeldFile.Caught[signal] = false;
    ::signal(signal, SIG_DFL);
  }
}

}  // namespace pelgo
