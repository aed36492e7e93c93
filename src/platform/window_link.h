// Where the program thread and the window thread meet: the keys typed, the newest picture, the
// program's requests, and a way to wake the window thread. No SDL here, so the hand-overs are
// tested from two threads without a display.
//
// The window thread produces keys and consumes pictures and requests; the program thread does
// the opposite. Each structure has exactly one thread on each side, and nothing on the search's
// path takes a lock or makes a system call.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/host.h"

namespace pelgo {

// Keys from the window thread to the program thread: a ring of typed keys, Ctrl-Break (read
// before any key), and quit (the window went away: one Escape now, and every read from then on
// that finds no key is Escape too).
struct KeyLink {
  static constexpr uint32_t kSize = 256;  // keys typed but not read yet

  // Window thread.
  uint32_t FreeSlots() const;
  bool Push(uint8_t code, uint8_t scan);  // false when full: the key is lost
  void NoteBreak();
  void NoteQuit();

  // Program thread.
  // True when Take would return at once with a key, a break or the owed Escape: one atomic load.
  bool Waiting() const { return Pending.load(std::memory_order_acquire) > 0; }
  bool TryTake(HostKey* key);
  HostKey Take();  // waits
  void Drop();     // every typed key and the owed Escape; not Ctrl-Break

  HostKey Slots[kSize];
  std::atomic<uint32_t> Pushed{0};  // keys ever pushed; written by the window thread
  std::atomic<uint32_t> Taken{0};   // keys ever taken or dropped; written by the program thread
  std::atomic<uint32_t> Flags{0};
  // Keys in the ring plus a noted break plus an owed Escape; raised after the thing it counts is
  // visible and lowered after it is gone, so it never says a key waits when none can be taken.
  std::atomic<int32_t> Pending{0};
};

// Pictures from the program thread to the window thread: three buffers, so that neither side
// ever waits for the other. The program fills its back buffer and swaps it with the middle one;
// the window thread swaps its front buffer with the middle one when that holds a fresh picture.
struct PictureLink {
  // Program thread.
  bool Wanted() const { return WantedFlag.load(std::memory_order_relaxed); }
  void Publish(const ScreenPixels& screen);

  // Window thread.
  void Want() { WantedFlag.store(true, std::memory_order_relaxed); }
  void Unwant() { WantedFlag.store(false, std::memory_order_relaxed); }
  bool HasFresh() const;
  // The newest picture published since the last call, or null.
  const ScreenPixels* TakeFresh();

  ScreenPixels Buffers[3];
  std::atomic<uint32_t> Middle{1};  // index of the middle buffer, and kFresh
  uint32_t Back = 0;                // the program thread's
  uint32_t Front = 2;               // the window thread's
  std::atomic<bool> WantedFlag{false};
  std::atomic<uint32_t> Published{0};  // pictures ever published
};

// One request at a time from the program thread, carried out on the window thread; the program
// thread waits for it to be done.
enum class HostRequest : uint8_t { kNone, kOpenScreen, kCloseScreen, kOpenAudio, kExit };

struct RequestLink {
  // Program thread: asks, then waits. The window thread is woken by the caller.
  void Ask(HostRequest kind, int a, int b);
  bool WaitDone();  // the result the window thread gave

  // Window thread.
  bool Asked() const;
  HostRequest Kind() const { return AskedKind; }
  int A() const { return ArgA; }
  int B() const { return ArgB; }
  void Finish(bool result);

  HostRequest AskedKind = HostRequest::kNone;
  int ArgA = 0, ArgB = 0;
  bool Result = false;
  std::atomic<uint32_t> AskedCount{0};
  std::atomic<uint32_t> DoneCount{0};
};

// Wakes the window thread from its wait: a non-blocking pipe, so that a signal handler may
// wake it too.
struct Waker {
  bool Open();
  void Wake() const;  // async-signal-safe
  // Waits until woken, `fd` (when >= 0) is readable, or timeout_ms passed; drains the wakes.
  void Wait(int fd, int timeout_ms) const;

  int ReadFd = -1;
  int WriteFd = -1;
};

}  // namespace pelgo
