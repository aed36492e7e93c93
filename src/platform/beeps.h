// The beep's setting and its timing: tones on an audio device that is kept running, timed by
// the device's own clock (the samples it has taken), or by the monotonic clock without one.
// No SDL here, so the timing is tested with a made-up device and clock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace pelgo {

// PELGO_BEEPS: wait for each tone to end (the default), let it sound without waiting, or no tone
// and no wait.
enum class BeepMode : uint8_t { kWait, kNoWait, kOff };

// A PELGO_BEEPS value; null or empty is the default. False for a value it does not know.
bool ParseBeepMode(const char* text, BeepMode* mode);
// PELGO_BEEPS from the environment; a value it does not know gets a warning on standard error
// and the default.
BeepMode BeepModeFromEnvironment();

// A tone asked for: what waiting for its end needs.
struct ToneTicket {
  uint32_t Id;
  uint64_t AskedNs;
  uint64_t DurationNs;
};

// Whether a tone has ended and, when it has not, the monotonic time to look again.
struct ToneLook {
  bool Ended;
  uint64_t AgainNs;
};

// One program thread asks for tones and waits for them; one device thread fills the device's
// buffers. A tone starts at the first sample not yet handed to the device and ends when the
// device's clock has gone past its last sample, and not before its time after it was asked for
// has passed on the monotonic clock (a device without a pace of its own takes samples faster
// than it plays them). A tone asked for while one sounds extends it. Without a device, a tone
// ends its time after it was asked for.
class ToneClock {
 public:
  static constexpr int16_t kLevel = 8000;
  // A device that takes no samples for this long after a tone should have ended is given up.
  static constexpr uint64_t kStallNs = 200000000;
  // How soon to look again when the device is late with its next buffer.
  static constexpr uint64_t kPollNs = 500000;

  // Before the device thread starts: samples per second, or 0 for no device.
  void Open(int rate);
  bool HasDevice() const { return Rate > 0; }

  // Program thread.
  ToneTicket Ask(int tone_hz, int duration_ms, uint64_t now_ns);
  ToneLook Check(const ToneTicket& tone, uint64_t now_ns) const;

  // Device thread: the next `count` samples, handed over at now_ns.
  void Fill(int16_t* out, int count, uint64_t now_ns);

 private:
  uint64_t SamplesNs(uint64_t samples) const;

  int Rate = 0;
  // Written by the program thread.
  std::atomic<uint32_t> Asked{0};
  std::atomic<int32_t> AskedHz{0};
  std::atomic<int32_t> AskedSamples{0};
  // The device thread's own.
  uint64_t Position = 0;  // samples handed over so far
  uint64_t ToneStart = 0, ToneEnd = 0;
  int32_t ToneHz = 0;
  uint32_t Started = 0;  // tones asked for that the device has begun or extended
  // What the device thread last did, for the program thread.
  struct Seen {
    bool Filled;         // the device has taken samples
    uint32_t Started;    // tones begun or extended so far
    uint64_t ToneEnd;    // the sample after the tone's last
    uint64_t FillNs;     // the last buffer: when it was handed over,
    uint64_t FillStart;  // its first sample,
    uint64_t FillCount;  // and its length
  };
  mutable std::mutex SeenLock;
  Seen Last{};
};

}  // namespace pelgo
