// Which threads take the signals from outside, and the wake-up a noted signal gives the window
// thread. Each case runs in a child process of its own (death-test style), so that the test
// binary keeps its own handlers and mask.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/window_link.h"

namespace pelgo {
namespace {

constexpr int kFromOutside[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,
                                SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGWINCH};
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};

// 0 when the calling thread blocks every signal from outside and no fault; else the first
// signal that is wrong.
int WronglyMasked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int s : kFromOutside) {
    if (sigismember(&mask, s) != 1) return s;
  }
  if (sigismember(&mask, SIGRTMIN) != 1 || sigismember(&mask, SIGRTMAX) != 1) return SIGRTMIN;
  for (int s : kFaults) {
    if (sigismember(&mask, s) != 0) return s;
  }
  return 0;
}

void* NoteMaskOfThread(void* wrong) {
  *static_cast<int*>(wrong) = WronglyMasked();
  return nullptr;
}

// In a child of its own: 0 when a quiet thread blocks what it must from its start, the thread
// that started it keeps its mask, and BlockAsyncSignals blocks the same and says the mask before.
int MasksOfQuietAndBlockedThreads() {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  pthread_t thread;
  int inside = -1;
  if (!StartQuietThread(&thread, NoteMaskOfThread, &inside, 1 << 20)) return 10;
  pthread_join(thread, nullptr);
  if (inside != 0) return 11;
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  if (!sigisemptyset(&mask)) return 12;
  sigset_t before;
  BlockAsyncSignals(&before);
  if (WronglyMasked() != 0) return 13;
  if (!sigisemptyset(&before)) return 14;
  return 0;
}

TEST(SignalsTest, QuietThreadsAndBlockedThreadsTakeNoSignalFromOutside) {
  EXPECT_EXIT(_exit(MasksOfQuietAndBlockedThreads()), ::testing::ExitedWithCode(0), "");
}

Waker TheWaker;

// In a child of its own: 0 when the handler noted `signal`, woke the waker (its pipe full or
// not) and left errno as it was (a wake into a full pipe fails with EAGAIN); else which of
// these failed.
int WakeUpAfter(int signal) {
  if (!TheWaker.Open()) return 10;
  InstallSignalHandlers();
  WakeOnSignals([] { TheWaker.Wake(); });
  const int want = signal == SIGINT ? kBreakSignal : kQuitSignal;
  errno = EDOM;
  raise(signal);
  if (errno != EDOM) return 11;
  pollfd readable{TheWaker.ReadFd, POLLIN, 0};
  if (poll(&readable, 1, 0) != 1) return 12;  // already readable: no wait involved
  if (TakeSignals() != want) return 13;
  char byte = 0;
  while (write(TheWaker.WriteFd, &byte, 1) == 1) {
  }
  errno = EDOM;
  raise(signal);
  if (errno != EDOM) return 14;
  if (TakeSignals() != want) return 15;
  return 0;
}

TEST(SignalsTest, NotedSignalWakesTheWaitingThreadAndKeepsErrno) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EXIT(_exit(WakeUpAfter(signal)), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace pelgo
