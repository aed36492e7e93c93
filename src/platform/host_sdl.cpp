// SDL2 host: the window, key events handed to the PC key rules, Ctrl-Break, the speaker and
// the exit.
#include <SDL.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/pc_keys.h"
#include "platform/signals.h"

namespace pelgo {

namespace {

constexpr int kQueueSize = 256;                    // keys typed but not read yet
constexpr int kCallsPerClockCheck = 4096;          // key tests between two looks at the clock
constexpr uint64_t kPumpIntervalNs = 1000000;      // pump SDL events every millisecond
constexpr uint64_t kPresentIntervalNs = 16666667;  // at most 60 presents a second
constexpr uint64_t kWorkPerPresent = 24;           // during long work, presents take <= 1/25
constexpr int kFrameRoom = 32;                     // pixels around the window left to its frame
constexpr uint32_t kIdlePollMs = 4;                // waiting for a key: look this often
constexpr int kAudioRate = 44100;
constexpr int kMaxBeepSamples = kAudioRate * 2;

struct SdlHostData {
  // Hot path first: the key test reads only these two.
  bool Waiting;    // a key or a break is waiting; stays set until read or dropped
  int Countdown;   // key tests left before the next look at the clock
  bool ScreenDue;  // time for a new picture
  uint64_t NextPumpNs;
  uint64_t NextPresentNs;
  HostKey Queue[kQueueSize];
  int Head;  // next key to read
  int Tail;  // next free slot
  bool BreakPending;
  bool Quit;             // the window was closed: every later read is Escape
  KeyFacts LastKeyDown;  // the text SDL sends next was typed by this press
  bool VideoUp;
  SDL_Window* Window;
  SDL_Renderer* Renderer;
  SDL_Texture* Texture;
  char Error[512];
  bool AudioTried;
  SDL_AudioDeviceID Audio;
  int16_t BeepSamples[kMaxBeepSamples];
};

SdlHostData Sdl;

uint64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void UpdateWaiting() {
  Sdl.Waiting = Sdl.BreakPending || Sdl.Head != Sdl.Tail;
}

void NoteBreak() {
  Sdl.BreakPending = true;
  Sdl.Waiting = true;
}

int FreeKeySlots() {
  return (Sdl.Head - Sdl.Tail - 1 + kQueueSize) % kQueueSize;
}

void PushKey(uint8_t code, uint8_t scan) {
  int next = (Sdl.Tail + 1) % kQueueSize;
  if (next == Sdl.Head) return;  // full: the key is lost, as on a full PC keyboard buffer
  Sdl.Queue[Sdl.Tail] = HostKey{false, code, scan};
  Sdl.Tail = next;
  Sdl.Waiting = true;
}

void ShowTexture() {
  SDL_SetRenderDrawColor(Sdl.Renderer, 0, 0, 0, 255);
  SDL_RenderClear(Sdl.Renderer);
  SDL_RenderCopy(Sdl.Renderer, Sdl.Texture, nullptr, nullptr);
  SDL_RenderPresent(Sdl.Renderer);
}

}  // namespace

// Shows the picture now. Long work gets at most a small share of the time taken by presents: on
// a slow display path (software rendering) the progress is shown less often, never more often
// than 60 times a second.
void HostShowScreen(const ScreenPixels& screen) {
  if (Sdl.Renderer == nullptr) return;
  uint64_t start = NowNs();
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(Sdl.Texture, nullptr, &pixels, &pitch) == 0) {
    for (int y = 0; y < kScreenHeight; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
      const uint8_t* in = screen[y];
      for (int x = 0; x < kScreenWidth; ++x) row[x] = 0xFF000000u | kPalette[in[x] & 15];
    }
    SDL_UnlockTexture(Sdl.Texture);
  }
  ShowTexture();
  uint64_t done = NowNs();
  uint64_t interval = (done - start) * kWorkPerPresent;
  Sdl.NextPresentNs = done + (interval > kPresentIntervalNs ? interval : kPresentIntervalNs);
  Sdl.ScreenDue = false;
}

bool HostWantsScreen() {
  return Sdl.ScreenDue;
}

void HostFollowSteps(const int32_t*) {}

namespace {

void ToggleFullScreen() {
  if (Sdl.Window == nullptr) return;
  bool full = (SDL_GetWindowFlags(Sdl.Window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(Sdl.Window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// SDL's scancodes are the HID usage ids the PC key rules take.
static_assert(SDL_SCANCODE_A == kHidA && SDL_SCANCODE_Z == kHidZ && SDL_SCANCODE_1 == kHid1 &&
              SDL_SCANCODE_0 == kHid0 && SDL_SCANCODE_RETURN == kHidReturn &&
              SDL_SCANCODE_ESCAPE == kHidEscape && SDL_SCANCODE_BACKSPACE == kHidBackspace &&
              SDL_SCANCODE_TAB == kHidTab && SDL_SCANCODE_MINUS == kHidMinus &&
              SDL_SCANCODE_EQUALS == kHidEquals && SDL_SCANCODE_LEFTBRACKET == kHidLeftBracket &&
              SDL_SCANCODE_F1 == kHidF1 && SDL_SCANCODE_F10 == kHidF10 &&
              SDL_SCANCODE_F11 == kHidF11 && SDL_SCANCODE_F12 == kHidF12 &&
              SDL_SCANCODE_PAUSE == kHidPause && SDL_SCANCODE_INSERT == kHidInsert &&
              SDL_SCANCODE_HOME == kHidHome && SDL_SCANCODE_PAGEUP == kHidPageUp &&
              SDL_SCANCODE_DELETE == kHidDelete && SDL_SCANCODE_END == kHidEnd &&
              SDL_SCANCODE_PAGEDOWN == kHidPageDown && SDL_SCANCODE_RIGHT == kHidRight &&
              SDL_SCANCODE_LEFT == kHidLeft && SDL_SCANCODE_DOWN == kHidDown &&
              SDL_SCANCODE_UP == kHidUp && SDL_SCANCODE_KP_ENTER == kHidKpEnter &&
              SDL_SCANCODE_KP_1 == kHidKp1 && SDL_SCANCODE_KP_2 == kHidKp2 &&
              SDL_SCANCODE_KP_3 == kHidKp3 && SDL_SCANCODE_KP_4 == kHidKp4 &&
              SDL_SCANCODE_KP_5 == kHidKp5 && SDL_SCANCODE_KP_6 == kHidKp6 &&
              SDL_SCANCODE_KP_7 == kHidKp7 && SDL_SCANCODE_KP_8 == kHidKp8 &&
              SDL_SCANCODE_KP_9 == kHidKp9 && SDL_SCANCODE_KP_0 == kHidKp0 &&
              SDL_SCANCODE_KP_PERIOD == kHidKpPeriod);

KeyFacts FactsOf(const SDL_KeyboardEvent& key) {
  KeyFacts facts{};
  facts.Key = static_cast<uint16_t>(key.keysym.scancode);
  // Keys with a character have that character as their key code; the others a masked scancode.
  SDL_Keycode sym = key.keysym.sym;
  facts.Symbol = (sym & SDLK_SCANCODE_MASK) != 0 ? 0 : static_cast<char32_t>(sym);
  facts.Shift = (key.keysym.mod & KMOD_SHIFT) != 0;
  facts.Ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
  facts.LeftAlt = (key.keysym.mod & KMOD_LALT) != 0;
  facts.RightAlt = (key.keysym.mod & KMOD_RALT) != 0;  // AltGr is reported as the right Alt
  facts.ModeSwitch = (key.keysym.mod & KMOD_MODE) != 0;
  facts.NumLock = (key.keysym.mod & KMOD_NUM) != 0;
  facts.Repeat = key.repeat != 0;
  return facts;
}

void QueueKeys(const PcKeys& keys) {
  if (keys.Action == kBreak) NoteBreak();
  if (keys.Action == kToggleFullScreen) ToggleFullScreen();
  for (int i = 0; i < keys.Count; ++i) PushKey(keys.Codes[i].Code, keys.Codes[i].Scan);
}

void HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      if (!Sdl.Quit) PushKey(27, 0);
      Sdl.Quit = true;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        if (!Sdl.Quit) PushKey(27, 0);
        Sdl.Quit = true;
      } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        if (Sdl.Renderer != nullptr) ShowTexture();
      }
      break;
    case SDL_KEYDOWN:
      Sdl.LastKeyDown = FactsOf(event.key);
      QueueKeys(MapKeyDown(Sdl.LastKeyDown));
      break;
    case SDL_TEXTINPUT:
      // SDL sends the text a key typed after that key's press.
      QueueKeys(MapTextInput(Sdl.LastKeyDown, event.text.text));
      break;
    default:
      break;
  }
}

void PumpEvents() {
  int signals = TakeSignals();
  if ((signals & kBreakSignal) != 0) NoteBreak();
  if ((signals & kQuitSignal) != 0) {
    // SIGTERM or SIGHUP: exactly what closing the window does.
    if (!Sdl.Quit) PushKey(27, 0);
    Sdl.Quit = true;
  }
  if (!Sdl.VideoUp) return;
  // Events stay in SDL's queue while ours could not take the keys of one more event, so a
  // burst of keys faster than the editor reads them loses none.
  SDL_Event event;
  while (FreeKeySlots() >= SDL_TEXTINPUTEVENT_TEXT_SIZE && SDL_PollEvent(&event)) {
    HandleEvent(event);
  }
}

// The key test's slow path, taken every few thousand calls.
bool KeyTestSlowly() {
  Sdl.Countdown = kCallsPerClockCheck;
  uint64_t now = NowNs();
  if (now >= Sdl.NextPumpNs) {
    Sdl.NextPumpNs = now + kPumpIntervalNs;
    PumpEvents();
    if (now >= Sdl.NextPresentNs) Sdl.ScreenDue = true;
  }
  return Sdl.Waiting;
}

// True when the renderer SDL picked is OpenGL drawn by the CPU (as under Xvfb or in many
// virtual machines). SDL's own software renderer is then as fast for our one blit, and the GL
// rasteriser's worker threads would slow the search down while it shows its progress. A
// renderer the user chose with SDL_RENDER_DRIVER is kept.
bool RendersInSoftwareGl() {
  const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (chosen != nullptr && chosen[0] != '\0') return false;
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(Sdl.Renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) {
    return false;
  }
  using GetString = const unsigned char* (*)(unsigned int);
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (get_string == nullptr) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const char* name = reinterpret_cast<const char*>(get_string(kGlRenderer));
  return name != nullptr &&
         (std::strstr(name, "llvmpipe") != nullptr || std::strstr(name, "softpipe") != nullptr ||
          std::strstr(name, "Software Rasterizer") != nullptr);
}

void SetError(const char* what) {
  std::snprintf(Sdl.Error, sizeof Sdl.Error, "%s (%s)", what, SDL_GetError());
}

void OpenAudio() {
  Sdl.AudioTried = true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  SDL_AudioSpec want{};
  want.freq = kAudioRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 512;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device takes.
  Sdl.Audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

}  // namespace

void HostStart() {
  // Ctrl-C from the terminal is Ctrl-Break, SIGTERM and SIGHUP close the window; SDL must not
  // turn them into quit events of its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  InstallSignalHandlers();
  Sdl.Countdown = kCallsPerClockCheck;
}

bool HostOpenScreen() {
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((chosen == nullptr || chosen[0] == '\0') &&
      (runtime_dir == nullptr || runtime_dir[0] == '\0') &&
      (wayland == nullptr || wayland[0] != '/')) {
    // No Wayland socket can be found without a runtime directory; trying only prints noise.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    SetError("cannot start the video system");
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if ((chosen == nullptr || chosen[0] == '\0') && driver != nullptr &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    std::snprintf(Sdl.Error, sizeof Sdl.Error, "no display (only the %s video driver works)",
                  driver);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  Sdl.VideoUp = true;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");

  // The largest integer scale that fits comfortably on the desktop.
  int scale = 1;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    // Room is left for the window's frame and title bar, so 1920x1080 gets a 2:1 window.
    int by_width = (usable.w - kFrameRoom) / kScreenWidth;
    int by_height = (usable.h - 2 * kFrameRoom) / kScreenHeight;
    scale = by_width < by_height ? by_width : by_height;
    if (scale < 1) scale = 1;
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::strcpy(cwd, "?");
  char title[PATH_MAX + 32];
  std::snprintf(title, sizeof title, "pelgo \xE2\x80\x94 %s", cwd);
  Sdl.Window = SDL_CreateWindow(
      title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kScreenWidth * scale,
      kScreenHeight * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (Sdl.Window == nullptr) {
    SetError("cannot create the window");
    HostCloseScreen();
    return false;
  }
  // No vsync: the key test may present, and it must never wait for the display.
  Sdl.Renderer = SDL_CreateRenderer(Sdl.Window, -1, 0);
  if (Sdl.Renderer != nullptr && RendersInSoftwareGl()) {
    SDL_DestroyRenderer(Sdl.Renderer);
    Sdl.Renderer = nullptr;
  }
  if (Sdl.Renderer == nullptr)
    Sdl.Renderer = SDL_CreateRenderer(Sdl.Window, -1, SDL_RENDERER_SOFTWARE);
  if (Sdl.Renderer == nullptr) {
    SetError("cannot create a renderer");
    HostCloseScreen();
    return false;
  }
  SDL_RenderSetLogicalSize(Sdl.Renderer, kScreenWidth, kScreenHeight);
  SDL_RenderSetIntegerScale(Sdl.Renderer, SDL_TRUE);
  Sdl.Texture = SDL_CreateTexture(Sdl.Renderer, SDL_PIXELFORMAT_ARGB8888,
                                  SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
  if (Sdl.Texture == nullptr) {
    SetError("cannot create the screen texture");
    HostCloseScreen();
    return false;
  }
  // Shown only now: choosing a renderer may recreate the window.
  SDL_ShowWindow(Sdl.Window);
  SDL_StartTextInput();
  ShowTexture();
  return true;
}

const char* HostScreenError() {
  return Sdl.Error;
}

void HostCloseScreen() {
  if (Sdl.Texture != nullptr) SDL_DestroyTexture(Sdl.Texture);
  if (Sdl.Renderer != nullptr) SDL_DestroyRenderer(Sdl.Renderer);
  if (Sdl.Window != nullptr) SDL_DestroyWindow(Sdl.Window);
  Sdl.Texture = nullptr;
  Sdl.Renderer = nullptr;
  Sdl.Window = nullptr;
  if (Sdl.VideoUp) {
    SDL_StopTextInput();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    Sdl.VideoUp = false;
  }
}

// Polled for every search candidate: a flag, a countdown, and now and then the clock.
bool HostKeyWaiting() {
  if (Sdl.Waiting) return true;
  if (--Sdl.Countdown > 0) return false;
  return KeyTestSlowly();
}

HostKey HostWaitKey() {
  for (;;) {
    PumpEvents();
    if (Sdl.BreakPending) {
      Sdl.BreakPending = false;
      UpdateWaiting();
      return HostKey{true, 0, 0};
    }
    if (Sdl.Head != Sdl.Tail) {
      HostKey key = Sdl.Queue[Sdl.Head];
      Sdl.Head = (Sdl.Head + 1) % kQueueSize;
      UpdateWaiting();
      return key;
    }
    if (Sdl.Quit) return HostKey{false, 27, 0};
    if (Sdl.VideoUp) {
      // Short sleeps, not SDL_WaitEventTimeout: under load its X11 wake-up event now and then
      // failed with BadWindow, and Xlib's error handler then ended the program with status 1.
      SDL_Delay(kIdlePollMs);
    } else {
      SDL_Delay(50);  // no window, no keys: only a break can come
    }
  }
}

void HostDropKeys() {
  Sdl.Head = Sdl.Tail;
  UpdateWaiting();
}

namespace {
void ToneOrSilence(int tone_hz, int duration_ms);
}  // namespace

void HostBeep(int tone_hz, int duration_ms) {
  // Look at the keys now, and at the clock right after with a picture due: the search's key test
  // counts calls, and a string of beeps would otherwise leave the window unanswered and unseen.
  if (Sdl.VideoUp) {
    PumpEvents();
    UpdateWaiting();
  }
  Sdl.Countdown = 1;
  Sdl.NextPresentNs = 0;
  ToneOrSilence(tone_hz, duration_ms);
}

namespace {

void ToneOrSilence(int tone_hz, int duration_ms) {
  if (!Sdl.AudioTried) OpenAudio();
  int samples = static_cast<int>(static_cast<int64_t>(kAudioRate) * duration_ms / 1000);
  if (samples > kMaxBeepSamples) samples = kMaxBeepSamples;
  if (Sdl.Audio == 0 || tone_hz <= 0 || samples <= 0) {
    SDL_Delay(static_cast<Uint32>(duration_ms > 0 ? duration_ms : 0));
    return;
  }
  // Square wave: the sign flips every half period.
  for (int i = 0; i < samples; ++i) {
    int64_t half_periods = static_cast<int64_t>(i) * tone_hz * 2 / kAudioRate;
    Sdl.BeepSamples[i] = (half_periods & 1) ? -8000 : 8000;
  }
  uint64_t start = NowNs();
  SDL_QueueAudio(Sdl.Audio, Sdl.BeepSamples, static_cast<Uint32>(samples * sizeof(int16_t)));
  SDL_PauseAudioDevice(Sdl.Audio, 0);
  while (SDL_GetQueuedAudioSize(Sdl.Audio) > 0) SDL_Delay(1);
  // The device still holds the last buffer; wait until the whole tone has had its time.
  uint64_t end = start + static_cast<uint64_t>(duration_ms) * 1000000u;
  for (uint64_t now = NowNs(); now < end; now = NowNs()) {
    SDL_Delay(static_cast<Uint32>((end - now) / 1000000u + 1));
  }
  SDL_Delay(12);  // one device buffer of 512 samples
  SDL_PauseAudioDevice(Sdl.Audio, 1);
}

}  // namespace

void HostExit(int status) {
  HostCloseScreen();
  if (Sdl.Audio != 0) SDL_CloseAudioDevice(Sdl.Audio);
  Sdl.Audio = 0;
  SDL_Quit();
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace pelgo
