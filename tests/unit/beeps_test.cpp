// The beep's setting, and the tone clock against made-up sound devices and a made-up clock: when
// a tone starts, what is played, and when waiting for it ends.
#include "platform/beeps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace pelgo {
namespace {

TEST(BeepSetting, ParsesTheThreeModesAndRejectsEverythingElse) {
  const struct {
    const char* Text;
    bool Known;
    BeepMode Mode;
  } kCases[] = {
      {nullptr, true, BeepMode::kWait}, {"", true, BeepMode::kWait},
      {"wait", true, BeepMode::kWait},  {"nowait", true, BeepMode::kNoWait},
      {"off", true, BeepMode::kOff},    {"OFF", false, BeepMode::kWait},
      {"no", false, BeepMode::kWait},   {"off ", false, BeepMode::kWait},
      {"0", false, BeepMode::kWait},    {"waitnow", false, BeepMode::kWait},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Text == nullptr ? "(unset)" : std::string("\"") + c.Text + "\"");
    BeepMode mode = BeepMode::kOff;
    EXPECT_EQ(ParseBeepMode(c.Text, &mode), c.Known);
    EXPECT_EQ(mode, c.Mode);
  }
}

constexpr int kRate = 44100;
constexpr int kBuffer = 128;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kToneNs = 40 * kMs;
constexpr uint64_t kToneSamples = kRate * 40 / 1000;  // 1764

uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// A sound device that takes a buffer every period_ns, from time 0, and remembers what it took.
struct FakeDevice {
  FakeDevice(ToneClock& tones, uint64_t period_ns) : Tones(tones), PeriodNs(period_ns) {}
  ToneClock& Tones;
  uint64_t PeriodNs;
  uint64_t NextNs = 0;
  uint64_t PauseAtNs = UINT64_MAX, PauseNs = 0;  // one pause of the device, once
  bool Stalled = false;                          // takes nothing more
  std::vector<int16_t> Played;
  std::vector<uint64_t> FillNs;  // when each buffer was taken

  void RunUntil(uint64_t now_ns) {
    while (!Stalled && NextNs <= now_ns) {
      if (NextNs >= PauseAtNs) {
        NextNs += PauseNs;
        PauseAtNs = UINT64_MAX;
        continue;
      }
      int16_t buffer[kBuffer];
      Tones.Fill(buffer, kBuffer, NextNs);
      Played.insert(Played.end(), buffer, buffer + kBuffer);
      FillNs.push_back(NextNs);
      NextNs += PeriodNs;
    }
  }
  // When the device took sample `index`.
  uint64_t TakenNs(uint64_t index) const { return FillNs[index / kBuffer]; }
};

// Waits for the tone as the window host does, sleeping until each look-again time (or, woken
// early, at most max_sleep_ns), while the device goes on taking buffers; returns the time the
// wait ended.
uint64_t WaitForTone(const ToneClock& tones, FakeDevice* device, const ToneTicket& tone,
                     uint64_t max_sleep_ns = UINT64_MAX) {
  uint64_t now = tone.AskedNs;
  for (int looks = 0; looks < 100000; ++looks) {
    if (device != nullptr) device->RunUntil(now);
    ToneLook look = tones.Check(tone, now);
    if (look.Ended) return now;
    EXPECT_GT(look.AgainNs, now) << "looks again at once";
    if (look.AgainNs <= now) break;
    now = look.AgainNs - now > max_sleep_ns ? now + max_sleep_ns : look.AgainNs;
  }
  ADD_FAILURE() << "the wait never ended";
  return now;
}

struct ToneRun {
  uint64_t First, End;  // sample indices: [First, End) is not silent
  int Flips;            // sign changes inside
};

std::vector<ToneRun> ToneRuns(const std::vector<int16_t>& samples) {
  std::vector<ToneRun> runs;
  for (uint64_t i = 0; i < samples.size(); ++i) {
    if (samples[i] == 0) continue;
    if (runs.empty() || runs.back().End != i) {
      runs.push_back(ToneRun{i, i + 1, 0});
    } else {
      if ((samples[i] > 0) != (samples[i - 1] > 0)) ++runs.back().Flips;
      runs.back().End = i + 1;
    }
    EXPECT_TRUE(samples[i] == ToneClock::kLevel || samples[i] == -ToneClock::kLevel) << i;
  }
  return runs;
}

TEST(ToneClock, AToneStartsWithTheNextBufferAndEndsFortyMillisecondsLaterOnEveryKindOfDevice) {
  constexpr uint64_t kPace = uint64_t{kBuffer} * 1000000000u / kRate;  // 2.902 ms a buffer
  const struct {
    const char* Name;
    uint64_t PeriodNs;
    uint64_t PauseNs;  // in the middle of the tone
  } kDevices[] = {
      {"on its own pace", kPace, 0},
      {"taking samples faster than it plays them", 2 * kMs, 0},  // as SDL's dummy driver
      {"late with every buffer", 3500000, 0},
      {"pausing in the middle of the tone", kPace, 30 * kMs},
  };
  for (const auto& d : kDevices) {
    for (uint64_t max_sleep : {UINT64_MAX, uint64_t{700000}}) {
      SCOPED_TRACE(std::string(d.Name) + (max_sleep == UINT64_MAX ? "" : ", woken early"));
      ToneClock tones;
      tones.Open(kRate);
      FakeDevice device(tones, d.PeriodNs);
      device.PauseAtNs = 20 * kMs;
      device.PauseNs = d.PauseNs;
      device.RunUntil(7 * kMs);  // playing silence
      const uint64_t asked = 7 * kMs + 123456;
      const ToneTicket tone = tones.Ask(400, 40, asked);
      const uint64_t returned = WaitForTone(tones, &device, tone, max_sleep);
      device.RunUntil(returned + 100 * kMs);

      std::vector<ToneRun> runs = ToneRuns(device.Played);
      ASSERT_EQ(runs.size(), 1u);
      // From the first buffer taken after the request, 40 ms of a 400 Hz square wave: 32 halves.
      EXPECT_EQ(runs[0].First % kBuffer, 0u);
      const uint64_t started = device.TakenNs(runs[0].First);
      EXPECT_GE(started, asked);
      EXPECT_LT(started, asked + d.PeriodNs);
      EXPECT_EQ(runs[0].End - runs[0].First, kToneSamples);
      EXPECT_EQ(runs[0].Flips, 31);

      // Not before the device's clock passed the tone's last sample, nor before 40 ms passed
      // since the request; and no later than the next look after both.
      const uint64_t buffer_of_end = runs[0].End / kBuffer * kBuffer;
      const uint64_t clock_passed =
          device.TakenNs(runs[0].End) + (runs[0].End - buffer_of_end) * 1000000000u / kRate;
      const uint64_t due = std::max(clock_passed, asked + kToneNs);
      EXPECT_GE(returned, due);
      EXPECT_LE(returned, due + ToneClock::kPollNs);
      if (d.PauseNs == 0 && max_sleep == UINT64_MAX) {
        if (d.PeriodNs == kPace) {
          // (within the fake device's rounding of its period)
          EXPECT_EQ(returned, clock_passed);
          EXPECT_NEAR(static_cast<double>(returned), static_cast<double>(started + kToneNs), 1000)
              << "on its pace: the tone's 40 ms";
        } else if (d.PeriodNs < kPace) {
          EXPECT_EQ(returned, asked + kToneNs) << "ahead of its pace: 40 ms from the request";
        }
      }
    }
  }
}

TEST(ToneClock, WithoutADeviceATakesItsTimeFromTheRequest) {
  ToneClock tones;
  tones.Open(0);
  const ToneTicket tone = tones.Ask(400, 40, 5 * kMs);
  EXPECT_EQ(tones.Check(tone, 5 * kMs).AgainNs, 45 * kMs) << "one sleep to the end";
  EXPECT_EQ(WaitForTone(tones, nullptr, tone), 45 * kMs);
}

TEST(ToneClock, ADeviceThatStopsTakingSamplesHoldsATonePastItsTimeOnlyBriefly) {
  for (bool ever_filled : {false, true}) {
    SCOPED_TRACE(ever_filled ? "stalled while playing" : "never played");
    ToneClock tones;
    tones.Open(kRate);
    FakeDevice device(tones, 2902494);
    if (ever_filled) device.RunUntil(10 * kMs);
    device.Stalled = true;
    const ToneTicket tone = tones.Ask(400, 40, 12 * kMs);
    EXPECT_EQ(WaitForTone(tones, &device, tone), 12 * kMs + kToneNs + ToneClock::kStallNs);
  }
}

TEST(ToneClock, ToneAskedForWhileOneSoundsExtendsItAndLaterOnesSoundApart) {
  ToneClock tones;
  tones.Open(kRate);
  FakeDevice device(tones, 2902494);
  device.RunUntil(3 * kMs);
  EXPECT_TRUE(ToneRuns(device.Played).empty()) << "silence before any tone";

  // A burst, as records found one after another without waiting: one longer tone, from the
  // first request's buffer to 40 ms after the last request's.
  tones.Ask(400, 40, 3 * kMs);
  device.RunUntil(12 * kMs);
  tones.Ask(400, 40, 12 * kMs);
  tones.Ask(400, 40, 12 * kMs + 1000);
  device.RunUntil(30 * kMs);
  const uint64_t last_buffer = device.Played.size();
  const ToneTicket last = tones.Ask(400, 40, 30 * kMs);
  const uint64_t burst_end = WaitForTone(tones, &device, last);
  // Later, a tone of its own.
  device.RunUntil(burst_end + 20 * kMs);
  const ToneTicket alone = tones.Ask(400, 40, burst_end + 20 * kMs);
  device.RunUntil(WaitForTone(tones, &device, alone) + 10 * kMs);

  std::vector<ToneRun> runs = ToneRuns(device.Played);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].End, last_buffer + kToneSamples);
  // The same square wave all along: the sign flips every 55.125 samples.
  const double halves = static_cast<double>(runs[0].End - runs[0].First) * 400 * 2 / kRate;
  EXPECT_NEAR(runs[0].Flips, halves - 1, 1.0);
  EXPECT_EQ(runs[1].End - runs[1].First, kToneSamples);
  EXPECT_GT(runs[1].First, runs[0].End);
}

// The program thread and a device thread on the real clock (also under ThreadSanitizer): every
// wait ends, and what was played is whole tones, however the two threads were scheduled.
TEST(ToneClock, AProgramThreadAndADeviceThread) {
  ToneClock tones;
  tones.Open(kRate);
  std::atomic<bool> stop{false};
  std::vector<int16_t> played;
  std::thread device([&] {
    while (!stop.load()) {
      int16_t buffer[kBuffer];
      tones.Fill(buffer, kBuffer, NowNs());
      played.insert(played.end(), buffer, buffer + kBuffer);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the device's pace
    }
  });
  for (int i = 0; i < 5; ++i) {
    const ToneTicket tone = tones.Ask(400, 40, NowNs());
    for (;;) {
      ToneLook look = tones.Check(tone, NowNs());
      if (look.Ended) break;
      std::this_thread::sleep_until(
          std::chrono::steady_clock::time_point(std::chrono::nanoseconds(look.AgainNs)));
    }
  }
  stop.store(true);
  device.join();
  std::vector<ToneRun> runs = ToneRuns(played);
  EXPECT_FALSE(runs.empty());
  for (const ToneRun& run : runs) EXPECT_GE(run.End - run.First, kToneSamples);
}

}  // namespace
}  // namespace pelgo
