// The signals from outside that end the program, shared by both hosts. The handlers only note
// which signal came; a host acts on it where it looks at the keys (a break, or a quit that
// works like closing the window), and the data layer where a blocking call was interrupted.
// A temporary file being written can be held, so that no way out of the program that can be
// caught leaves it behind.
#pragma once
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstddef>

namespace pelgo {

constexpr int kBreakSignal = 1;  // SIGINT: Ctrl-Break, the program ends at the next key read
constexpr int kQuitSignal = 2;   // SIGTERM or SIGHUP: as closing the window, the routes are saved

// Signals noted and not taken yet, as kBreakSignal | kQuitSignal bits. Written by the handlers,
// so an atomic that is always lock-free.
inline std::atomic<int> NotedSignals{0};

// Installs the handlers of SIGINT (without SA_RESTART: a blocking open or read of an input file
// must return to the program), SIGTERM and SIGHUP (restarted: they only end the program at a
// key read), and ignores SIGPIPE, so that a closed standard output is a failed write.
void InstallSignalHandlers();
// From now on the handlers also call `wake` (async-signal-safe; errno is kept for it) after
// each signal they note, so that a waiting thread acts on it at once. Null: none.
void WakeOnSignals(void (*wake)());

// One load: the headless key test asks this for every candidate of the search.
inline int SignalsNoted() {
  return NotedSignals.load(std::memory_order_relaxed);
}
// The signals noted since the last call; they are no longer noted afterwards.
inline int TakeSignals() {
  return NotedSignals.exchange(0);
}
inline bool BreakNoted() {
  return (SignalsNoted() & kBreakSignal) != 0;
}

// Blocks, in the calling thread, every signal that comes from outside rather than from what the
// thread itself does (a fault, a write to a closed pipe): those stay with the program's thread,
// which is the one that saves the routes. `before`, when given, receives the mask it had.
void BlockAsyncSignals(sigset_t* before = nullptr);
// Starts a thread that takes no asynchronous signal from its first instruction on, on a stack
// of `stack_bytes`. False (and nothing started) when the thread cannot be made.
bool StartQuietThread(pthread_t* thread, void* (*run)(void*), void* argument, size_t stack_bytes);

// Temporary files held at once: a save holds one, pelgo-data's import its pair.
constexpr int kMaxHeldFiles = 4;

// mkostemp with the name template, and the file is held: until ReleaseTemporaryFile it is
// removed if the program ends, at exit and at any signal that would end it (the three above are
// only noted). The signals wait while the file is made, so none comes between the two. Up to
// kMaxHeldFiles at a time (then EMFILE); -1 and errno as mkostemp.
int CreateHeldTemporaryFile(char* name_template);
// The held file of this name was renamed or removed: it is not removed at the end any more.
void ReleaseTemporaryFile(const char* name);

}  // namespace pelgo
