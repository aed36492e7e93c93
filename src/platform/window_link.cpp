// The hand-overs between the program thread and the window thread.
#include "platform/window_link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace pelgo {

namespace {

constexpr uint32_t kBreak = 1;     // Ctrl-Break noted, not read yet
constexpr uint32_t kQuitOwed = 2;  // the Escape of a quit, not read yet
constexpr uint32_t kQuit = 4;      // the window went away
constexpr HostKey kEscape{false, 27, 0};

constexpr uint32_t kFresh = 4;  // in PictureLink::Middle: published and not taken yet
constexpr uint32_t kIndexMask = 3;

}  // namespace

uint32_t KeyLink::FreeSlots() const {
  return kSize - (Pushed.load(std::memory_order_relaxed) - Taken.load(std::memory_order_acquire));
}

bool KeyLink::Push(uint8_t code, uint8_t scan) {
  if (FreeSlots() == 0) return false;
  uint32_t pushed = Pushed.load(std::memory_order_relaxed);
  Slots[pushed % kSize] = HostKey{false, code, scan};
  Pushed.store(pushed + 1, std::memory_order_release);
  Pending.fetch_add(1, std::memory_order_release);
  Pending.notify_one();
  return true;
}

void KeyLink::NoteBreak() {
  if ((Flags.fetch_or(kBreak, std::memory_order_acq_rel) & kBreak) != 0) return;
  Pending.fetch_add(1, std::memory_order_release);
  Pending.notify_one();
}

void KeyLink::NoteQuit() {
  // Only this thread sets kQuit, so the test and the set need not be one step.
  if ((Flags.load(std::memory_order_relaxed) & kQuit) != 0) return;
  Flags.fetch_or(kQuit | kQuitOwed, std::memory_order_acq_rel);
  Pending.fetch_add(1, std::memory_order_release);
  Pending.notify_one();
}

bool KeyLink::TryTake(HostKey* key) {
  uint32_t flags = Flags.load(std::memory_order_acquire);
  if ((flags & kBreak) != 0) {
    Flags.fetch_and(~kBreak, std::memory_order_acq_rel);
    Pending.fetch_sub(1, std::memory_order_release);
    *key = HostKey{true, 0, 0};
    return true;
  }
  uint32_t taken = Taken.load(std::memory_order_relaxed);
  if (Pushed.load(std::memory_order_acquire) != taken) {
    *key = Slots[taken % kSize];
    Taken.store(taken + 1, std::memory_order_release);
    Pending.fetch_sub(1, std::memory_order_release);
    return true;
  }
  if ((flags & kQuitOwed) != 0) {
    Flags.fetch_and(~kQuitOwed, std::memory_order_acq_rel);
    Pending.fetch_sub(1, std::memory_order_release);
    *key = kEscape;
    return true;
  }
  return false;
}

HostKey KeyLink::Take() {
  for (;;) {
    // Looked at before the keys, so that once the quit is seen, every key typed before it and
    // its Escape are seen too, and come first.
    const bool quit = (Flags.load(std::memory_order_acquire) & kQuit) != 0;
    HostKey key;
    if (TryTake(&key)) return key;
    if (quit) return kEscape;
    int32_t pending = Pending.load(std::memory_order_acquire);
    // Above zero, something can be taken now; otherwise wait until the window thread counts a
    // new key, break or quit (its count is raised after the thing itself is visible).
    if (pending <= 0) Pending.wait(pending, std::memory_order_acquire);
  }
}

void KeyLink::Drop() {
  uint32_t pushed = Pushed.load(std::memory_order_acquire);
  uint32_t taken = Taken.load(std::memory_order_relaxed);
  Taken.store(pushed, std::memory_order_release);
  Pending.fetch_sub(static_cast<int32_t>(pushed - taken), std::memory_order_release);
  if ((Flags.fetch_and(~kQuitOwed, std::memory_order_acq_rel) & kQuitOwed) != 0) {
    Pending.fetch_sub(1, std::memory_order_release);
  }
}

void PictureLink::Publish(const ScreenPixels& screen) {
  std::memcpy(Buffers[Back], screen, sizeof(ScreenPixels));
  uint32_t old = Middle.exchange(Back | kFresh, std::memory_order_acq_rel);
  Back = old & kIndexMask;
  WantedFlag.store(false, std::memory_order_relaxed);
  Published.fetch_add(1, std::memory_order_relaxed);
}

bool PictureLink::HasFresh() const {
  return (Middle.load(std::memory_order_relaxed) & kFresh) != 0;
}

const ScreenPixels* PictureLink::TakeFresh() {
  if (!HasFresh()) return nullptr;
  uint32_t old = Middle.exchange(Front, std::memory_order_acq_rel);
  Front = old & kIndexMask;
  return &Buffers[Front];
}

void RequestLink::Ask(HostRequest kind, int a, int b) {
  AskedKind = kind;
  ArgA = a;
  ArgB = b;
  AskedCount.fetch_add(1, std::memory_order_release);
}

bool RequestLink::WaitDone() {
  uint32_t asked = AskedCount.load(std::memory_order_relaxed);
  for (;;) {
    uint32_t done = DoneCount.load(std::memory_order_acquire);
    if (done == asked) return Result;
    DoneCount.wait(done, std::memory_order_acquire);
  }
}

bool RequestLink::Asked() const {
  return AskedCount.load(std::memory_order_acquire) != DoneCount.load(std::memory_order_relaxed);
}

void RequestLink::Finish(bool result) {
  Result = result;
  DoneCount.store(AskedCount.load(std::memory_order_relaxed), std::memory_order_release);
  DoneCount.notify_all();
}

bool Waker::Open() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  ReadFd = fds[0];
  WriteFd = fds[1];
  return true;
}

void Waker::Wake() const {
  if (WriteFd < 0) return;
  char byte = 1;
  ssize_t ignored = write(WriteFd, &byte, 1);  // a full pipe already wakes the reader
  (void)ignored;
}

void Waker::Wait(int fd, int timeout_ms) const {
  pollfd fds[2] = {{ReadFd, POLLIN, 0}, {fd, POLLIN, 0}};
  poll(fds, fd >= 0 ? 2 : 1, timeout_ms);
  char drain[64];
  while (ReadFd >= 0 && read(ReadFd, drain, sizeof drain) > 0) {
  }
}

}  // namespace pelgo
