// The window host's hand-overs between its two threads: keys, pictures, requests and the wake,
// first their rules on one thread, then hammered from two (this file is also built with
// ThreadSanitizer).
#include "platform/window_link.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelgo {
namespace {

// Each test gets fresh links; they are too big for the stack.
template <typename T>
struct Fresh {
  Fresh() : Link(new T) {}
  ~Fresh() { delete Link; }
  T* Link;
};

std::string Describe(const HostKey& key) {
  if (key.Break) return "break";
  return std::to_string(key.Code) + (key.Code == 0 ? "+" + std::to_string(key.Scan) : "");
}

// Key number i of a long stream as a key whose scan code is never 0, so that it cannot be
// taken for the quit's Escape; the numbers repeat every kStreamPeriod keys.
constexpr int kStreamPeriod = 256 * 255;
void PushNumbered(KeyLink& keys, int i) {
  while (keys.FreeSlots() == 0) std::this_thread::yield();
  int n = i % kStreamPeriod;
  keys.Push(static_cast<uint8_t>(n % 256), static_cast<uint8_t>(n / 256 + 1));
}
int NumberOf(const HostKey& key) {
  return key.Scan == 0 ? -1 : key.Code + (key.Scan - 1) * 256;
}

std::string TakeAll(KeyLink& keys) {
  std::string out;
  HostKey key;
  while (keys.TryTake(&key)) out += (out.empty() ? "" : " ") + Describe(key);
  return out;
}

TEST(KeyLinkTest, BreakComesFirstAndQuitOwesOneEscapeAfterTheTypedKeys) {
  Fresh<KeyLink> fresh;
  KeyLink& keys = *fresh.Link;
  EXPECT_FALSE(keys.Waiting());
  keys.Push('d', 0);
  keys.Push(0, 72);
  keys.NoteBreak();
  keys.NoteBreak();  // one break, however often it is pressed
  keys.NoteQuit();
  keys.NoteQuit();  // and one Escape
  EXPECT_TRUE(keys.Waiting());
  EXPECT_EQ(TakeAll(keys), "break 100 0+72 27");
  EXPECT_FALSE(keys.Waiting());
  // From now on a read without a typed key is Escape, without counting as a waiting key: the
  // search's drop loop ends.
  EXPECT_EQ(Describe(keys.Take()), "27");
  keys.Push('o', 0);
  EXPECT_EQ(Describe(keys.Take()), "111");
  EXPECT_EQ(Describe(keys.Take()), "27");
}

TEST(KeyLinkTest, DropForgetsTypedKeysAndTheOwedEscapeButNotTheBreak) {
  Fresh<KeyLink> fresh;
  KeyLink& keys = *fresh.Link;
  keys.Push('1', 0);
  keys.Push('2', 0);
  keys.NoteQuit();
  keys.NoteBreak();
  keys.Drop();
  EXPECT_TRUE(keys.Waiting());
  EXPECT_EQ(TakeAll(keys), "break");
  EXPECT_FALSE(keys.Waiting());
  keys.Push('3', 0);
  EXPECT_EQ(TakeAll(keys), "51");
}

TEST(KeyLinkTest, AFullQueueLosesTheNewKeysAndKeepsTheOldOnes) {
  Fresh<KeyLink> fresh;
  KeyLink& keys = *fresh.Link;
  for (uint32_t i = 0; i < KeyLink::kSize; ++i) {
    EXPECT_EQ(keys.FreeSlots(), KeyLink::kSize - i);
    EXPECT_TRUE(keys.Push(static_cast<uint8_t>(i), 1));
  }
  EXPECT_FALSE(keys.Push(99, 0));
  EXPECT_EQ(keys.FreeSlots(), 0u);
  HostKey key;
  ASSERT_TRUE(keys.TryTake(&key));
  EXPECT_EQ(key.Code, 0);
  EXPECT_TRUE(keys.Push(42, 0));  // a slot freed
  for (uint32_t i = 1; i < KeyLink::kSize; ++i) {
    ASSERT_TRUE(keys.TryTake(&key));
    EXPECT_EQ(key.Code, static_cast<uint8_t>(i));
  }
  ASSERT_TRUE(keys.TryTake(&key));
  EXPECT_EQ(key.Code, 42);
  EXPECT_FALSE(keys.TryTake(&key));
}

// The window thread types a long stream of keys and a break now and then while the program
// thread polls the key test as the search does and reads them: every key arrives once, in
// order, and each break before the keys typed after it.
TEST(KeyLinkTest, KeysFromAnotherThreadArriveOnceAndInOrder) {
  Fresh<KeyLink> fresh;
  KeyLink& keys = *fresh.Link;
  constexpr int kKeys = 200000;
  constexpr int kBreakEvery = 9973;
  std::thread window([&keys] {
    for (int i = 1; i <= kKeys; ++i) {
      PushNumbered(keys, i);
      if (i % kBreakEvery == 0) keys.NoteBreak();
    }
    keys.NoteQuit();
  });
  int expected = 1;
  int breaks = 0;
  int out_of_order = 0;
  for (;;) {
    if (expected % 3 == 0) {
      while (!keys.Waiting()) {
      }
    }
    HostKey key = keys.Take();
    if (key.Break) {
      ++breaks;
      continue;
    }
    if (NumberOf(key) < 0) {
      EXPECT_EQ(key.Code, 27);  // the quit's Escape, after every key
      break;
    }
    if (NumberOf(key) != expected % kStreamPeriod) ++out_of_order;
    ++expected;
  }
  window.join();
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(expected, kKeys + 1);
  EXPECT_GE(breaks, 1);
  EXPECT_LE(breaks, kKeys / kBreakEvery);
  EXPECT_FALSE(keys.Waiting());
}

// Drops from the program thread while keys keep coming: what is not dropped arrives in order.
TEST(KeyLinkTest, DroppingWhileKeysArriveKeepsTheRestInOrder) {
  Fresh<KeyLink> fresh;
  KeyLink& keys = *fresh.Link;
  constexpr int kKeys = 100000;
  std::thread window([&keys] {
    for (int i = 1; i <= kKeys; ++i) PushNumbered(keys, i);
    keys.NoteQuit();
  });
  int last = 0;
  int backwards = 0;
  for (int n = 0;; ++n) {
    if (n % 7 == 0) keys.Drop();
    HostKey key = keys.Take();
    if (NumberOf(key) < 0) break;  // the quit's Escape, or a read after it
    // The numbers repeat, but far fewer keys than a period can be in flight.
    int step = (NumberOf(key) - last % kStreamPeriod + kStreamPeriod) % kStreamPeriod;
    if (step == 0 || step > kStreamPeriod / 2) ++backwards;
    last += step;
  }
  EXPECT_LE(last, kKeys);
  window.join();
  EXPECT_EQ(backwards, 0);
  EXPECT_FALSE(keys.Waiting());
}

TEST(PictureLinkTest, TheWindowTakesOnlyTheNewestPicture) {
  Fresh<PictureLink> fresh;
  PictureLink& pictures = *fresh.Link;
  static ScreenPixels screen;
  EXPECT_EQ(pictures.TakeFresh(), nullptr);
  pictures.Want();
  EXPECT_TRUE(pictures.Wanted());
  for (uint8_t v = 1; v <= 3; ++v) {
    std::memset(screen, v, sizeof screen);
    pictures.Publish(screen);
  }
  EXPECT_FALSE(pictures.Wanted());  // a picture was handed over
  const ScreenPixels* shown = pictures.TakeFresh();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ((*shown)[0][0], 3);
  EXPECT_EQ((*shown)[kScreenHeight - 1][kScreenWidth - 1], 3);
  EXPECT_EQ(pictures.TakeFresh(), nullptr);
  screen[5][7] = 9;
  pictures.Publish(screen);
  shown = pictures.TakeFresh();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ((*shown)[5][7], 9);
}

// The program publishes pictures as fast as it can while the window thread takes them: every
// picture taken is whole (one picture's pixels, not two), and they never go back in time.
TEST(PictureLinkTest, PicturesPublishedFromAnotherThreadAreNeverTornOrOld) {
  Fresh<PictureLink> fresh;
  PictureLink& pictures = *fresh.Link;
  constexpr uint32_t kPictures = 3000;
  std::thread program([&pictures] {
    static ScreenPixels screen;
    for (uint32_t n = 1; n <= kPictures; ++n) {
      std::memset(screen, static_cast<int>(n & 0xFF), sizeof screen);
      std::memcpy(screen[0], &n, sizeof n);  // the picture's number in its first pixels
      pictures.Publish(screen);
    }
  });
  uint32_t last = 0;
  int torn = 0, old = 0, taken = 0;
  while (last < kPictures) {
    const ScreenPixels* shown = pictures.TakeFresh();
    if (shown == nullptr) continue;
    ++taken;
    uint32_t n;
    std::memcpy(&n, (*shown)[0], sizeof n);
    if (n <= last) ++old;
    last = n;
    const uint8_t fill = static_cast<uint8_t>(n & 0xFF);
    if ((*shown)[kScreenHeight / 2][kScreenWidth / 2] != fill ||
        (*shown)[kScreenHeight - 1][kScreenWidth - 1] != fill) {
      ++torn;
    }
  }
  program.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(old, 0);
  EXPECT_GE(taken, 1);
  EXPECT_EQ(pictures.Published.load(), kPictures);
}

TEST(RequestLinkTest, EveryRequestIsCarriedOutOnceWithItsArguments) {
  Fresh<RequestLink> fresh;
  RequestLink& requests = *fresh.Link;
  constexpr int kRequests = 20000;
  std::thread window([&requests] {
    for (int served = 0; served < kRequests;) {
      if (!requests.Asked()) continue;
      requests.Finish(requests.Kind() == HostRequest::kOpenAudio &&
                      requests.A() + 1 == requests.B());
      ++served;
    }
  });
  int wrong = 0;
  for (int i = 0; i < kRequests; ++i) {
    requests.Ask(HostRequest::kOpenAudio, i, i + 1);
    if (!requests.WaitDone()) ++wrong;
  }
  window.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(requests.Asked());
}

long ElapsedMs(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Whether thread `tid` of this process is asleep in poll; nullopt where /proc does not say.
std::optional<bool> SleepsInPoll(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string call;
  if (!(in >> call)) return std::nullopt;
  long number = std::strtol(call.c_str(), nullptr, 10);
#ifdef SYS_poll
  if (call != "running" && number == SYS_poll) return true;
#endif
  return call != "running" && number == SYS_ppoll;
}

// A wait that only a fault lets run out: a wake must end it long before.
constexpr int kNeverMs = 60000;

TEST(WakerTest, AWakeEndsTheWaitAndWithoutOneItLastsItsTime) {
  Waker waker;
  ASSERT_TRUE(waker.Open());
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  waker.Wait(-1, 60);
  EXPECT_GE(ElapsedMs(start), 59);  // at least: a loaded machine only adds to it
  // Many wakes before the wait end one wait, not the next.
  for (int i = 0; i < 100; ++i) waker.Wake();
  clock_gettime(CLOCK_MONOTONIC, &start);
  waker.Wait(-1, kNeverMs);
  EXPECT_LT(ElapsedMs(start), kNeverMs);
  clock_gettime(CLOCK_MONOTONIC, &start);
  waker.Wait(-1, 60);
  EXPECT_GE(ElapsedMs(start), 59);
  // A wake from another thread while this one sleeps in the wait (where /proc shows it; else
  // at once).
  const long waiter = syscall(SYS_gettid);
  std::thread other([&waker, waiter] {
    for (std::optional<bool> asleep; (asleep = SleepsInPoll(waiter)) && !*asleep;) {
      std::this_thread::yield();
    }
    waker.Wake();
  });
  clock_gettime(CLOCK_MONOTONIC, &start);
  waker.Wait(-1, kNeverMs);
  EXPECT_LT(ElapsedMs(start), kNeverMs);
  other.join();
}

}  // namespace
}  // namespace pelgo
