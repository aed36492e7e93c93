// The search's threads in the programs, and the hand-over to the simulated tasks in the tests'
// build (search_simulation.cpp).
#include "optimiser/search_sync.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "optimiser/search.h"
#include "platform/signals.h"

#if PELGO_SEARCH_SIMULATION
#include "optimiser/search_simulation.h"
#endif

namespace pelgo {

namespace {

// A worker's walk recurses once per address on its path, up to 120 levels; as the program's
// thread, it gets far more stack than that needs (only the pages touched are used).
constexpr size_t kWorkerStackBytes = size_t{16} << 20;

struct ThreadStart {
  void (*Run)(int);
  int Index;
};

struct ThreadsData {
  pthread_t Handles[kMaxSearchThreads];
  ThreadStart Starts[kMaxSearchThreads];
  int Count = 0;
};
ThreadsData Threads;

void* RunThread(void* start) {
  const ThreadStart& s = *static_cast<const ThreadStart*>(start);
  s.Run(s.Index);
  return nullptr;
}

struct RunGateData {
  std::mutex Lock;
  std::condition_variable Wake;
  uint64_t Generation = 0;  // under Lock
  bool Quit = false;        // under Lock
};
RunGateData Gate;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool StartSearchThread(int index, void (*run)(int)) {
#if PELGO_SEARCH_SIMULATION
  if (Simulating()) return StartSimulatedTask(index, run);
#endif
  ThreadStart& start = Threads.Starts[Threads.Count];
  start = {run, index};
  if (!StartQuietThread(&Threads.Handles[Threads.Count], RunThread, &start, kWorkerStackBytes)) {
    return false;
  }
  ++Threads.Count;
  return true;
}

void JoinSearchThreads() {
#if PELGO_SEARCH_SIMULATION
  if (Simulating()) {
    JoinSimulatedTasks();
    std::lock_guard<std::mutex> lock(Gate.Lock);
    Gate.Quit = false;
    return;
  }
#endif
  for (int i = 0; i < Threads.Count; ++i) pthread_join(Threads.Handles[i], nullptr);
  Threads.Count = 0;
  std::lock_guard<std::mutex> lock(Gate.Lock);
  Gate.Quit = false;  // for the workers started next
}

void YieldProcessor(Meeting where) {
  if (Simulating()) {
    Spin(where);
    return;
  }
  std::this_thread::yield();
}

void Rest(Meeting where, int us) {
  if (Simulating()) {
    Spin(where);
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

bool Patience::Over(Meeting where) {
  if (Simulating()) return SimulatedPatienceOver(where);
  ++spins_;
  if (max_ns_ == 0) return max_spins_ > 0 && spins_ > max_spins_;
  if (spins_ % SearchTuning.ClockEverySpins != 0) return false;
  const int64_t now = NowNs();
  if (started_ns_ < 0) started_ns_ = now;
  return now - started_ns_ > max_ns_;
}

void OpenRunGate() {
  {
    std::lock_guard<std::mutex> lock(Gate.Lock);
    ++Gate.Generation;
  }
  Gate.Wake.notify_all();
}

void QuitRunGate() {
  {
    std::lock_guard<std::mutex> lock(Gate.Lock);
    Gate.Quit = true;
  }
  Gate.Wake.notify_all();
}

bool WaitAtRunGate(uint64_t* seen) {
  if (Simulating()) {
    // Only one task runs at a time, so the gate's fields need no lock; waiting lets others run.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(Gate.Lock);
        if (Gate.Quit) return false;
        if (Gate.Generation != *seen) {
          *seen = Gate.Generation;
          return true;
        }
      }
      Spin(Meeting::kRun);
    }
  }
  std::unique_lock<std::mutex> lock(Gate.Lock);
  Gate.Wake.wait(lock, [seen] { return Gate.Quit || Gate.Generation != *seen; });
  if (Gate.Quit) return false;
  *seen = Gate.Generation;
  return true;
}

uint64_t RunGateGeneration() {
  std::lock_guard<std::mutex> lock(Gate.Lock);
  return Gate.Generation;
}

}  // namespace pelgo
