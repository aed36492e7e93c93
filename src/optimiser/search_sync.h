// Where the search's threads meet and how they wait for one another: the one seam between the
// search's protocol and the threads it runs on.
//
// In the programs each worker is a thread of its own (the asynchronous signals blocked, its stack
// sized for the recursion); a meeting costs nothing and a wait spins, yields or sleeps. The tests'
// build (PELGO_SEARCH_SIMULATION) can run the very same code as cooperative tasks on the caller's
// thread instead: the walk in order and each worker are tasks, and at every meeting a generator
// seeded by the test decides which task runs on, so that any interleaving replays exactly from its
// seed, on any machine and under any load. A task that waits always lets another run, and a
// wait's patience (a clock or a spin count in the programs) runs out when the generator says so.
//
// Invariant: threads share nothing but through the calls below and the atomics and locks used
// right after a meeting; nothing any thread does depends on the time except how long it waits.
#pragma once
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "optimiser/search_tuning.h"

#ifndef PELGO_SEARCH_SIMULATION
#define PELGO_SEARCH_SIMULATION 0
#endif

namespace pelgo {

// The points where the protocol lets threads meet; a simulated run may switch tasks at each.
enum class Meeting : uint8_t {
  kStep,      // a worker about to take a step looks at its task; the walk in order at a node
              // looks whether workers want work or met records
  kHandOut,   // a slot is claimed for a subtree and its worker's mailbox written
  kAsk,       // a worker asks the walk in order, or another worker, for work
  kAnswer,    // a worker answers another's question
  kFinish,    // a worker gives its subtree's outcome back
  kTakeOver,  // a walk asks a worker to stop so that it can take the subtree over
  kCallBack,  // a subtree is called back or let go
  kGoOn,      // a running subtree is asked to go on with a lower length to beat
  kNews,      // a worker tells of a record it met; the walk in order reads the news
  kKeyTest,   // the walk in order asks whether a key is waiting
  kRun,       // a run starts or ends for the workers
  kCount
};

// Starts worker `index` (0-based) running run(index), on a thread or as a task of its own. False
// when it cannot be started.
bool StartSearchThread(int index, void (*run)(int));
// Waits until every worker started has returned from its run function; then none is left.
void JoinSearchThreads();

#if PELGO_SEARCH_SIMULATION
// Whether this build's workers are tasks now (set by the tests between runs).
bool Simulating();
void Meet(Meeting where);
void Spin(Meeting where);
bool SimulatedPatienceOver(Meeting where);
#else
constexpr bool Simulating() {
  return false;
}
[[gnu::always_inline]] inline void Meet(Meeting) {}
[[gnu::always_inline]] inline void Spin(Meeting) {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}
inline bool SimulatedPatienceOver(Meeting) {
  return false;
}
#endif

// A waiter that found nothing to do lets others run: it yields its processor (a task: another).
void YieldProcessor(Meeting where);
// Rests `us` microseconds (a task: lets another run).
void Rest(Meeting where, int us);

// How long a wait goes on before the waiter gives up: a number of spins, or a time read off the
// clock every few spins. Ask Over() once a spin.
class Patience {
 public:
  static Patience Spins(int64_t spins) { return Patience(spins, 0); }
  static Patience Nanoseconds(int64_t ns) { return Patience(0, ns); }
  bool Over(Meeting where);

 private:
  Patience(int64_t spins, int64_t ns) : max_spins_(spins), max_ns_(ns) {}
  int64_t max_spins_;
  int64_t max_ns_;
  int64_t spins_ = 0;
  int64_t started_ns_ = -1;
};

// The workers wait here between runs.
void OpenRunGate();  // a new run: the workers go on
void QuitRunGate();  // the workers leave
// Waits past run `seen` to the next one; false when the workers are to leave.
bool WaitAtRunGate(uint64_t* seen);
uint64_t RunGateGeneration();

}  // namespace pelgo
