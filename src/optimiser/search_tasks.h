// The task protocol: how a subtree handed out by a walk (the walk in order, or a worker splitting
// its own subtree) passes between that walk and the worker that explores it. A slot holds one
// task; its state is the only thing both sides change, and every change is one of the
// transitions below, each made by one named function.
//
//  #   transition    from                        to              by              memory order
//  1   Claim         Free                        Assigned        handing walk    CAS acq_rel
//  2   Unclaim       Assigned                    Free            handing walk    store release
//  3   Start         Assigned                    Running         worker          CAS acq_rel
//  4   CallBack      Assigned|Running|GoingOn    Cancelling      handing walk    CAS acq_rel
//  5   Drop          Cancelling                  Free            worker          store release
//  6   AskToGoOn     Running                     GoingOn         handing walk    CAS acq_rel
//  7   GoOn          GoingOn                     Running         worker          CAS acq_rel
//  8   AskToPark     Assigned|Running            ParkAsked       handing walk    CAS acq_rel
//  9   Park          ParkAsked                   Parked          worker          CAS acq_rel
//  10  GiveUpPark    ParkAsked                   Cancelling      handing walk    CAS acq_rel
//  11  Release       Parked                      Free            handing walk    store release
//  12  Finish        Running|ParkAsked           Done|Failed     worker          CAS acq_rel
//  13  FreeResult    Done|Failed                 Free            handing walk    store release
//
// The handing walk is the one whose frame holds the task (a walk that took a worker over holds
// the tasks that worker handed out). It writes the task's root and record state before Claim is
// seen and the new record state before AskToGoOn; the worker writes the result before Finish.
// Each side reads what the other wrote only after an acquire of the state that followed it.
// Once a run has ended (FinishRun), every slot is stored Free again while no thread looks at it.
//
// Invariants: a slot is in exactly one frame's split set, or Free; only the worker of a task moves
// it out of Assigned, Running, GoingOn or ParkAsked into a state of its own making (Running,
// Parked, Done, Failed, Free after Cancelling), and only the handing walk moves it out of the
// others; a Parked task's worker waits until Release, and its path belongs to the handing walk
// meanwhile.
#pragma once
#include <atomic>
#include <cstdint>

#include "optimiser/search_span.h"
#include "optimiser/search_sync.h"
#include "optimiser/search_tuning.h"

namespace pelgo {

enum class TaskState : int {
  kFree,
  kAssigned,  // handed to a worker, not yet started
  kRunning,
  kGoingOn,     // the worker is to go on with the lower record state in Next
  kParkAsked,   // the handing walk wants to take it over
  kParked,      // the worker waits at a step while the handing walk copies its state
  kCancelling,  // called back; the worker frees it
  kDone,
  kFailed,  // the worker met the run's first record, or more than it carries: the walk explores
            // the subtree itself
};

enum class Transition : int {
  kClaim,
  kUnclaim,
  kStart,
  kCallBack,
  kDrop,
  kAskToGoOn,
  kGoOn,
  kAskToPark,
  kPark,
  kGiveUpPark,
  kRelease,
  kFinish,
  kFreeResult,
  kCount
};
constexpr int kTransitionCount = static_cast<int>(Transition::kCount);
inline const char* TransitionName(Transition t) {
  static const char* const kNames[kTransitionCount] = {
      "Claim",     "Unclaim", "Start",      "CallBack", "Drop",   "AskToGoOn", "GoOn",
      "AskToPark", "Park",    "GiveUpPark", "Release",  "Finish", "FreeResult"};
  return kNames[static_cast<int>(t)];
}

// How often each transition was taken in simulated runs (counted only there, where one task runs
// at a time), since the tests last cleared it.
inline int64_t TransitionCounts[kTransitionCount];

// Each slot, and its result, starts a cache line of its own: a worker reads its task's state at
// every step.
struct alignas(64) Task {
  std::atomic<TaskState> State{TaskState::kFree};
  // Written by the handing walk before Claim is seen.
  int Worker;
  int Depth;                       // the frame it was handed from; the root is at Depth + 1
  PointId Path[kMaxPosition + 1];  // the root's path, depths 0..Depth + 1
  RecordState Record;              // the record state it is explored with
  RecordState Next;                // a lower record state to go on with, while GoingOn
  // The result, written by the worker before Finish.
  alignas(64) int64_t Steps;
  SubtreeTrace Trace;
  StepLog<kTaskLogSteps> Log;
  bool SlotsClear;  // Trace.Slot is 0 but at Trace.Touched
  // When failed: the first record its worker met, the first of the subtree in the walk's order if
  // the record state was right.
  PointId FirstPath[kMaxPosition + 1];
  int32_t FirstCum[kMaxPosition + 1];
};

inline void NoteTransition(Transition t) {
  if (Simulating()) ++TransitionCounts[static_cast<int>(t)];
}

inline TaskState StateOf(const Task& task) {
  return task.State.load(std::memory_order_acquire);
}

// 1: a free slot becomes the handing walk's; false when another walk took it first.
inline bool Claim(Task& task) {
  Meet(Meeting::kHandOut);
  // A look first: a compare-exchange takes the cache line from the slot's worker even when it
  // fails, and a hand-out passes over many slots in use.
  if (task.State.load(std::memory_order_relaxed) != TaskState::kFree) return false;
  TaskState free = TaskState::kFree;
  if (!task.State.compare_exchange_strong(free, TaskState::kAssigned, std::memory_order_acq_rel)) {
    return false;
  }
  NoteTransition(Transition::kClaim);
  return true;
}

// 2: a claimed slot that could not be handed to its worker is free again.
inline void Unclaim(Task& task) {
  NoteTransition(Transition::kUnclaim);
  task.State.store(TaskState::kFree, std::memory_order_release);
}

// 3: the worker starts its task; otherwise the state it found (Cancelling: it drops the task;
// ParkAsked: it parks at its first step).
inline TaskState Start(Task& task) {
  Meet(Meeting::kStep);
  TaskState assigned = TaskState::kAssigned;
  if (task.State.compare_exchange_strong(assigned, TaskState::kRunning,
                                         std::memory_order_acq_rel)) {
    NoteTransition(Transition::kStart);
    return TaskState::kRunning;
  }
  return assigned;
}

// 5: a called-back task is free again; its worker lets go of it.
inline void Drop(Task& task) {
  NoteTransition(Transition::kDrop);
  task.State.store(TaskState::kFree, std::memory_order_release);
}

// 13: a finished task's result is no longer wanted, or has been taken.
inline void FreeResult(Task& task) {
  NoteTransition(Transition::kFreeResult);
  task.State.store(TaskState::kFree, std::memory_order_release);
}

// 4 or 13: the handing walk calls a task back: its worker drops it, or its finished result is
// freed. Nothing when it is already being called back or taken over.
inline void CallBack(Task& task) {
  Meet(Meeting::kCallBack);
  TaskState state = StateOf(task);
  for (;;) {
    if (state == TaskState::kAssigned || state == TaskState::kRunning ||
        state == TaskState::kGoingOn) {
      if (task.State.compare_exchange_weak(state, TaskState::kCancelling,
                                           std::memory_order_acq_rel)) {
        NoteTransition(Transition::kCallBack);
        return;
      }
    } else if (state == TaskState::kDone || state == TaskState::kFailed) {
      FreeResult(task);
      return;
    } else {
      return;
    }
  }
}

// 6: the handing walk asks the running worker to go on with the record state in task.Next;
// false when the task is no longer running.
inline bool AskToGoOn(Task& task) {
  Meet(Meeting::kGoOn);
  TaskState running = TaskState::kRunning;
  if (!task.State.compare_exchange_strong(running, TaskState::kGoingOn,
                                          std::memory_order_acq_rel)) {
    return false;
  }
  NoteTransition(Transition::kAskToGoOn);
  return true;
}

// 7: the worker takes the new record state and runs on; false (and the task dropped) when it was
// called back meanwhile.
inline bool GoOn(Task& task) {
  Meet(Meeting::kGoOn);
  TaskState going_on = TaskState::kGoingOn;
  if (task.State.compare_exchange_strong(going_on, TaskState::kRunning,
                                         std::memory_order_acq_rel)) {
    NoteTransition(Transition::kGoOn);
    return true;
  }
  Drop(task);
  return false;
}

// 8: the handing walk, reaching the task, asks its worker to stop. Returns the state it leaves
// the task in: ParkAsked, or a state the worker made (Done, Failed) or Cancelling. A task whose
// worker is taking a lower record state is waited for.
inline TaskState AskToPark(Task& task) {
  Meet(Meeting::kTakeOver);
  TaskState state = StateOf(task);
  for (;;) {
    if (state == TaskState::kGoingOn) {  // its worker takes the new record state at its next step
      Spin(Meeting::kTakeOver);
      state = StateOf(task);
      continue;
    }
    if (state != TaskState::kAssigned && state != TaskState::kRunning) return state;
    if (task.State.compare_exchange_weak(state, TaskState::kParkAsked, std::memory_order_acq_rel)) {
      NoteTransition(Transition::kAskToPark);
      return TaskState::kParkAsked;
    }
  }
}

// 9: the worker parks at a step for the handing walk; false when it was not asked to.
inline bool Park(Task& task) {
  TaskState asked = TaskState::kParkAsked;
  if (!task.State.compare_exchange_strong(asked, TaskState::kParked, std::memory_order_acq_rel)) {
    return false;
  }
  NoteTransition(Transition::kPark);
  return true;
}

// 10: the handing walk gives up waiting for the worker to park; false when the worker parked or
// finished meanwhile.
inline bool GiveUpPark(Task& task) {
  Meet(Meeting::kTakeOver);
  TaskState asked = TaskState::kParkAsked;
  if (!task.State.compare_exchange_strong(asked, TaskState::kCancelling,
                                          std::memory_order_acq_rel)) {
    return false;
  }
  NoteTransition(Transition::kGiveUpPark);
  return true;
}

// 11: the handing walk is done with a parked worker's state; the worker unwinds.
inline void Release(Task& task) {
  NoteTransition(Transition::kRelease);
  task.State.store(TaskState::kFree, std::memory_order_release);
}

// 12: the worker gives its outcome (Done or Failed) back. Called back meanwhile, it drops the
// task; asked to go on with a lower record state, it does not finish (false).
inline bool Finish(Task& task, TaskState outcome) {
  Meet(Meeting::kFinish);
  TaskState state = TaskState::kRunning;
  for (;;) {
    if (state == TaskState::kCancelling) {
      Drop(task);
      return true;
    }
    if (state == TaskState::kGoingOn) return false;
    // A handing walk that wants to take it over, and may still call it back, takes the outcome.
    if (task.State.compare_exchange_weak(state, outcome, std::memory_order_acq_rel)) {
      NoteTransition(Transition::kFinish);
      return true;
    }
  }
}

}  // namespace pelgo
