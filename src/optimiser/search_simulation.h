// The tests' build only: the search's workers as cooperative tasks on the caller's thread. The
// walk in order is task 0 (the caller itself); worker i is task i + 1, on a stack of its own. At
// every meeting a seeded generator decides whether another task runs on, and which; a task that
// waits always lets another run. Nothing else decides, so a run replays exactly from its seed.
#pragma once
#include <cstdint>

#include "optimiser/search_sync.h"

#if !PELGO_SEARCH_SIMULATION
#error "the simulation is built into the tests' build only"
#endif

namespace pelgo {

struct SimulationSettings {
  uint64_t Seed;
  // At a meeting, another task runs on with a chance of one in SwitchOneIn (1: always).
  int SwitchOneIn;
  // At each spin of a wait with a limit, the waiter's patience runs out with a chance of one in
  // PatienceOneIn (0: never).
  int PatienceOneIn;
};

// Workers started from now on are tasks (true) or threads (false). Only while no worker exists:
// call SetSearchThreads(1) first.
void SetSearchSimulation(bool on);
// The generator and its chances, for the runs from now on.
void SeedSearchSimulation(const SimulationSettings& settings);

// What the simulated runs did since the counts were last cleared.
struct SimulationCountsData {
  int64_t Meetings[static_cast<int>(Meeting::kCount)];
  int64_t Switches;
};
inline SimulationCountsData SimulationCounts;

// For search_sync.cpp.
bool StartSimulatedTask(int index, void (*run)(int));
void JoinSimulatedTasks();

}  // namespace pelgo
