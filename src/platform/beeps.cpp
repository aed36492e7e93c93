// The beep's setting and the tone clock.
#include "platform/beeps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelgo {

bool ParseBeepMode(const char* text, BeepMode* mode) {
  static constexpr struct {
    const char* Name;
    BeepMode Mode;
  } kModes[] = {{"wait", BeepMode::kWait}, {"nowait", BeepMode::kNoWait}, {"off", BeepMode::kOff}};
  *mode = BeepMode::kWait;
  if (text == nullptr || *text == '\0') return true;
  for (const auto& known : kModes) {
    if (std::strcmp(text, known.Name) == 0) {
      *mode = known.Mode;
      return true;
    }
  }
  return false;
}

BeepMode BeepModeFromEnvironment() {
  BeepMode mode;
  if (!ParseBeepMode(std::getenv("PELGO_BEEPS"), &mode)) {
    std::fprintf(stderr, "pelgo: PELGO_BEEPS must be wait, nowait or off; using wait\n");
  }
  return mode;
}

void ToneClock::Open(int rate) {
  Rate = rate > 0 ? rate : 0;
}

uint64_t ToneClock::SamplesNs(uint64_t samples) const {
  return samples * 1000000000u / static_cast<uint64_t>(Rate);
}

ToneTicket ToneClock::Ask(int tone_hz, int duration_ms, uint64_t now_ns) {
  if (duration_ms < 0) duration_ms = 0;
  AskedHz.store(tone_hz, std::memory_order_relaxed);
  AskedSamples.store(static_cast<int32_t>(static_cast<int64_t>(Rate) * duration_ms / 1000),
                     std::memory_order_relaxed);
  uint32_t id = Asked.fetch_add(1, std::memory_order_release) + 1;
  return ToneTicket{id, now_ns, static_cast<uint64_t>(duration_ms) * 1000000u};
}

ToneLook ToneClock::Check(const ToneTicket& tone, uint64_t now_ns) const {
  const uint64_t due = tone.AskedNs + tone.DurationNs;
  if (!HasDevice()) return now_ns >= due ? ToneLook{true, 0} : ToneLook{false, due};
  const uint64_t give_up = due + kStallNs;
  if (now_ns >= give_up) return ToneLook{true, 0};
  Seen seen;
  {
    std::lock_guard<std::mutex> lock(SeenLock);
    seen = Last;
  }
  uint64_t again;
  if (!seen.Filled || static_cast<int32_t>(seen.Started - tone.Id) < 0) {
    // The tone begins with the device's next buffer.
    again = seen.Filled ? seen.FillNs + SamplesNs(seen.FillCount) : now_ns;
  } else {
    // When the device's clock reaches the tone's end, at its own pace from the last buffer.
    const uint64_t ahead = seen.ToneEnd > seen.FillStart ? seen.ToneEnd - seen.FillStart : 0;
    const uint64_t reached = seen.FillNs + SamplesNs(ahead);
    if (ahead <= seen.FillCount) {
      again = reached > due ? reached : due;
      if (now_ns >= again) return ToneLook{true, 0};
    } else {
      // The device has not taken the tone's end yet: a device faster than its pace may have
      // taken it by the time the tone is due.
      again = due > now_ns && due < reached ? due : reached;
    }
  }
  if (again <= now_ns) again = now_ns + kPollNs;  // the device is late with its next buffer
  return ToneLook{false, again < give_up ? again : give_up};
}

void ToneClock::Fill(int16_t* out, int count, uint64_t now_ns) {
  const uint32_t asked = Asked.load(std::memory_order_acquire);
  const bool begun = asked != Started;
  if (begun) {
    const uint64_t end =
        Position + static_cast<uint64_t>(AskedSamples.load(std::memory_order_relaxed));
    if (ToneEnd <= Position) {
      ToneStart = Position;
      ToneEnd = end;
      ToneHz = AskedHz.load(std::memory_order_relaxed);
    } else if (end > ToneEnd) {
      ToneEnd = end;  // one longer tone, in the same phase
    }
    Started = asked;
  }
  for (int i = 0; i < count; ++i) {
    const uint64_t at = Position + static_cast<uint64_t>(i);
    int16_t level = 0;
    if (at >= ToneStart && at < ToneEnd && ToneHz > 0) {
      // Square wave: the sign flips every half period.
      const uint64_t half_periods =
          (at - ToneStart) * static_cast<uint64_t>(ToneHz) * 2 / static_cast<uint64_t>(Rate);
      level = (half_periods & 1) != 0 ? -kLevel : kLevel;
    }
    out[i] = level;
  }
  {
    std::lock_guard<std::mutex> lock(SeenLock);
    Last.Filled = true;
    Last.Started = Started;
    Last.ToneEnd = ToneEnd;
    Last.FillNs = now_ns;
    Last.FillStart = Position;
    Last.FillCount = static_cast<uint64_t>(count);
  }
  Position += static_cast<uint64_t>(count);
}

}  // namespace pelgo
