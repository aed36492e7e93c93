// The cooperative tasks of the simulated search and the seeded generator that switches them.
#include "optimiser/search_simulation.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "optimiser/search.h"

#if defined(__SANITIZE_ADDRESS__)
#define PELGO_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define PELGO_FIBER_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELGO_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define PELGO_FIBER_TSAN 1
#endif
#endif
#if PELGO_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#if PELGO_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace pelgo {

namespace {

// Sanitizers make frames several times larger.
constexpr size_t kTaskStackBytes = size_t{8} << 20;

struct Fiber {
  ucontext_t Context;
  void* Stack;  // null for task 0, which runs on the caller's stack
  const void* StackBottom;
  size_t StackSize;
  void* TsanFiber;
  bool Live;  // started and not yet returned from its run function
  void (*Run)(int);
  int Index;
};

struct SchedulerData {
  bool On;
  // One slot more than the thread limit, because slot 0 holds the caller.
  Fiber Fibers[kMaxSearchThreads + 1];
  int Count;     // tasks made: the walk in order and the workers
  int Current;   // the task running
  int Previous;  // the task that switched to the one running
  uint64_t State;
  SimulationSettings Settings{1, 4, 64};
};
SchedulerData Sched;

uint64_t NextRandom() {
  // splitmix64
  uint64_t z = (Sched.State += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// A chance of 0 or less is refused before a number is drawn, so it leaves the generator's sequence
// untouched; a chance of 1 always succeeds but still uses up a draw.
bool OneIn(int n) {
  return n > 0 && NextRandom() % static_cast<uint64_t>(n) == 0;
}

// Sanitizers are told of every switch: the stack they check changes with the task.
void SwitchTo(int next, bool leaving) {
  Fiber& from = Sched.Fibers[Sched.Current];
  Fiber& to = Sched.Fibers[next];
  // Set before the switch, because the task that resumes reads it to learn whose stack it came
  // from.
  Sched.Previous = Sched.Current;
  Sched.Current = next;
  ++SimulationCounts.Switches;
#if PELGO_FIBER_ASAN
  void* fake_stack = nullptr;
  // A null save slot tells AddressSanitizer that the task is leaving for good, so its fake stack
  // can be freed.
  __sanitizer_start_switch_fiber(leaving ? nullptr : &fake_stack, to.StackBottom, to.StackSize);
#else
  (void)leaving;
#endif
#if PELGO_FIBER_TSAN
  __tsan_switch_to_fiber(to.TsanFiber, 0);
#endif
  // Returns only when some task later switches back to this one; what follows then runs on this
  // task's stack again.
  swapcontext(&from.Context, &to.Context);
#if PELGO_FIBER_ASAN
  const void* bottom;
  size_t size;
  __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
  // The task that switched back need not be the one switched to above, so it is looked up through
  // Previous.
  Fiber& previous = Sched.Fibers[Sched.Previous];
  if (previous.Stack == nullptr) {  // the caller's stack, learnt from the first switch away
    previous.StackBottom = bottom;
    previous.StackSize = size;
  }
#endif
}

// Another live task, chosen by the generator; -1 when there is none.
int OtherTask() {
  // Counts the candidates first, then walks to the one picked. With tasks 0 to 3 live and task 1
  // running, there are 3 others; a draw of 7 gives pick 1, which passes over task 0 and returns
  // task 2.
  int others = 0;
  for (int i = 0; i < Sched.Count; ++i) others += i != Sched.Current && Sched.Fibers[i].Live;
  if (others == 0) return -1;
  int pick = static_cast<int>(NextRandom() % static_cast<uint64_t>(others));
  for (int i = 0; i < Sched.Count; ++i) {
    if (i == Sched.Current || !Sched.Fibers[i].Live) continue;
    if (pick-- == 0) return i;
  }
  return -1;
}

// First function on a new task's stack. It must not return: the context has no successor, so
// returning would end the whole thread.
void TaskEntry(int index) {
#if PELGO_FIBER_ASAN
  const void* bottom;
  size_t size;
  __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
  Fiber& previous = Sched.Fibers[Sched.Previous];
  if (previous.Stack == nullptr) {
    previous.StackBottom = bottom;
    previous.StackSize = size;
  }
#endif
  Fiber& task = Sched.Fibers[index];
  task.Run(task.Index);
  // Cleared before the last switch, so no task picks this one again and the join can see that it
  // has finished.
  task.Live = false;
  const int next = OtherTask();
  if (next < 0) {
    std::fprintf(stderr, "search simulation: no task left to run\n");
    std::abort();
  }
  SwitchTo(next, true);
  std::abort();  // a finished task is never resumed
}

// Makes the caller task 0 once; later calls keep it, with any stack bounds already learnt.
void MakeCallerTask() {
  if (Sched.Count > 0) return;
  Fiber& walk = Sched.Fibers[0];
  walk = Fiber{};
  walk.Live = true;
#if PELGO_FIBER_TSAN
  walk.TsanFiber = __tsan_get_current_fiber();
#endif
  Sched.Count = 1;
  Sched.Current = 0;
}

}  // namespace

bool Simulating() {
  return Sched.On;
}

void SetSearchSimulation(bool on) {
  if (Sched.Count > 1) {
    std::fprintf(stderr, "search simulation: switched while workers exist\n");
    std::abort();
  }
  Sched.On = on;
}

void SeedSearchSimulation(const SimulationSettings& settings) {
  Sched.Settings = settings;
  Sched.State = settings.Seed;
}

// With no second task it returns before counting or drawing. Otherwise one draw decides whether to
// switch and, if so, a second picks the task; when no other task is live the caller simply runs
// on.
void Meet(Meeting where) {
  if (!Sched.On || Sched.Count < 2) return;
  ++SimulationCounts.Meetings[static_cast<int>(where)];
  if (!OneIn(Sched.Settings.SwitchOneIn)) return;
  const int next = OtherTask();
  if (next >= 0) SwitchTo(next, false);
}

// Unlike a meeting, this switches unconditionally, as the waiter can't progress until another task
// runs. With no other live task the wait could never end, so it aborts.
void Spin(Meeting where) {
  if (!Sched.On) return;
  ++SimulationCounts.Meetings[static_cast<int>(where)];
  const int next = OtherTask();
  if (next < 0) {
    std::fprintf(stderr, "search simulation: a task waits and no other can run\n");
    std::abort();
  }
  SwitchTo(next, false);
}

bool SimulatedPatienceOver(Meeting) {
  return OneIn(Sched.Settings.PatienceOneIn);
}

// Only prepares the task; it first runs when a later meeting or spin picks it. If the stack can't
// be mapped, Count is unchanged and the slot is used by the next start.
bool StartSimulatedTask(int index, void (*run)(int)) {
  MakeCallerTask();
  Fiber& task = Sched.Fibers[Sched.Count];
  task = Fiber{};
  void* stack = mmap(nullptr, kTaskStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return false;
  task.Stack = stack;
  task.StackBottom = stack;
  task.StackSize = kTaskStackBytes;
  task.Run = run;
  task.Index = index;
  // makecontext needs a context already filled in by getcontext.
  getcontext(&task.Context);
  task.Context.uc_stack.ss_sp = stack;
  task.Context.uc_stack.ss_size = kTaskStackBytes;
  task.Context.uc_link = nullptr;
  // Passes the slot number, not the worker's index, so this must come before Count is raised.
  makecontext(&task.Context, reinterpret_cast<void (*)()>(TaskEntry), 1, Sched.Count);
#if PELGO_FIBER_TSAN
  task.TsanFiber = __tsan_create_fiber(0);
#endif
  task.Live = true;
  ++Sched.Count;
  return true;
}

// Run by task 0, which keeps yielding until every worker's run function has returned. Stacks are
// unmapped only after that, when no task can still be running on one.
void JoinSimulatedTasks() {
  if (Sched.Count == 0) return;
  for (;;) {
    bool live = false;
    for (int i = 1; i < Sched.Count; ++i) live = live || Sched.Fibers[i].Live;
    if (!live) break;
    Spin(Meeting::kRun);
  }
  for (int i = 1; i < Sched.Count; ++i) {
    Fiber& task = Sched.Fibers[i];
#if PELGO_FIBER_TSAN
    __tsan_destroy_fiber(task.TsanFiber);
#endif
    munmap(task.Stack, kTaskStackBytes);
  }
  // Task 0 stays, so workers started later take slots from 1 again.
  Sched.Count = 1;
}

}  // namespace pelgo
