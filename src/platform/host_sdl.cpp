// SDL2 host. The program (the editor and the search) runs on a thread of its own; the main
// thread owns SDL: it hands the window's key events to the PC key rules, presents the newest
// picture the program published at most once a display frame, and carries out the program's
// requests (open and close the window, open the sound device, exit). The two meet only in
// window_link.h: the key test is one atomic load, and publishing a picture is a copy and an
// exchange.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/beeps.h"
#include "platform/host.h"
#include "platform/pc_keys.h"
#include "platform/picture_fit.h"
#include "platform/signals.h"
#include "platform/window_link.h"

namespace pelgo {

namespace {

constexpr int kFrameRoom = 32;                  // pixels around the window left to its frame
constexpr uint64_t kDefaultFrameNs = 16666667;  // when the display does not say its rate
constexpr int kIdleWaitMs = 10;                 // longest sleep of the window thread with a window
constexpr int kNoWindowWaitMs = 20;             // ... and without one
constexpr int kBusyQueueWaitMs = 2;             // events wait in SDL's queue for room in ours
constexpr int kConnectTries = 20;  // tries on a display that refuses the first connection: 3 s
constexpr uint32_t kConnectRetryMs = 150;
constexpr size_t kProgramStackBytes = 16u << 20;
constexpr int kAudioRate = 44100;
// Samples per device buffer: a tone starts with the next buffer, so within 2.9 ms of its request.
constexpr int kAudioBufferSamples = 128;

// Shared with the program thread.
KeyLink Keys;
PictureLink Pictures;
RequestLink Requests;
Waker WindowWaker;
ToneClock Tones;        // the program thread asks, the sound device's thread plays
char ScreenError[512];  // written by the window thread before it finishes an open request

// The window thread's own.
struct WindowData {
  bool ScreenOpen;  // from a successful open request to the close request
  bool VideoUp;
  bool Lost;         // the window was destroyed from outside: nothing more is drawn in it
  bool DisplayGone;  // the display connection broke: no SDL video or X call may be made
  bool EventsLeft;   // events wait in SDL's queue until ours has room
  bool NeedsRedraw;  // the window must be drawn again (exposed, resized)
  bool WholePixelsOnly;
  SDL_Window* Window;
  // Drawn by the processor straight into the window's surface, a changed part at a time...
  bool SurfaceDrawing;
  int SurfaceWidth, SurfaceHeight;
  PictureScaler Scaler;
  ScreenPixels OnScreen;  // the picture the surface shows
  // ...or by a renderer (a graphics card's, or one the user chose).
  SDL_Renderer* Renderer;
  SDL_Texture* Texture;  // the picture, 640x480
  SDL_Texture* Scaled;   // the picture at a whole multiple, for sharp scaling
  int ScaledMultiple;
  Display* XDisplay;  // null when the window is not on X11
  ::Window XWindow;
  uint64_t FrameNs;
  uint64_t NextPresentNs;
  SDL_AudioDeviceID Audio;
};

WindowData Win;

uint64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void PushKey(uint8_t code, uint8_t scan) {
  Keys.Push(code, scan);  // a full queue loses the key, as a full PC keyboard buffer does
}

void NoteBreak() {
  Keys.NoteBreak();
}

KeyFacts LastKeyDown;  // the text SDL sends next was typed by this press

// The pointer is hidden while the window fills the screen.
void ShowPointerUnlessFullScreen() {
  if (Win.Window == nullptr) return;
  bool full = (SDL_GetWindowFlags(Win.Window) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_ShowCursor(full ? SDL_DISABLE : SDL_ENABLE);
}

void ToggleFullScreen() {
  if (Win.Window == nullptr || Win.Lost) return;
  bool full = (SDL_GetWindowFlags(Win.Window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(Win.Window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  ShowPointerUnlessFullScreen();
  Win.NeedsRedraw = true;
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

// The window is gone but the program is not: it ends as after closing the window, saving the
// routes once a running search has stopped.
void LoseWindow() {
  Win.Lost = true;
  Keys.NoteQuit();
}

void HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      Keys.NoteQuit();
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        Keys.NoteQuit();
      } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        ShowPointerUnlessFullScreen();
        Win.NeedsRedraw = true;
      }
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      Win.NeedsRedraw = true;
      break;
    case SDL_SYSWMEVENT:
      if (event.syswm.msg->subsystem == SDL_SYSWM_X11 &&
          event.syswm.msg->msg.x11.event.type == DestroyNotify &&
          event.syswm.msg->msg.x11.event.xdestroywindow.window == Win.XWindow) {
        LoseWindow();
      }
      break;
    case SDL_KEYDOWN:
      LastKeyDown = FactsOf(event.key);
      QueueKeys(MapKeyDown(LastKeyDown));
      break;
    case SDL_TEXTINPUT:
      // SDL sends the text a key typed after that key's press.
      QueueKeys(MapTextInput(LastKeyDown, event.text.text));
      break;
    default:
      break;
  }
}

// Noted signals become keys here, and the window's events are taken in. Signals are taken only
// while the screen is open: before it opens and after it closes, the program reads and writes
// its files, and those look at the noted signals themselves.
void PumpEvents() {
  if (Win.ScreenOpen) {
    int signals = TakeSignals();
    if ((signals & kBreakSignal) != 0) NoteBreak();
    // SIGTERM or SIGHUP: exactly what closing the window does.
    if ((signals & kQuitSignal) != 0) Keys.NoteQuit();
  }
  Win.EventsLeft = false;
  if (!Win.VideoUp || Win.DisplayGone) return;
  // Events stay in SDL's queue while ours could not take the keys of one more event, so a
  // burst of keys faster than the editor reads them loses none.
  SDL_Event event;
  while (Keys.FreeSlots() >= SDL_TEXTINPUTEVENT_TEXT_SIZE) {
    if (!SDL_PollEvent(&event)) return;
    HandleEvent(event);
  }
  Win.EventsLeft = true;
}

// X errors about our window mean it was destroyed from outside; the others are not fatal to
// the routes either, so none ends the program.
int OnXError(Display*, XErrorEvent* error) {
  if (Win.XWindow != 0 && error->resourceid == Win.XWindow) LoseWindow();
  return 0;
}

[[noreturn]] void ServeForever();

// The connection to the display broke. Xlib ends the process when this returns, so it does not
// return: the window thread goes on serving the program without a display, which stops a running
// search, saves the routes and exits.
int OnXIoError(Display*) {
  Win.DisplayGone = true;
  Win.VideoUp = false;
  LoseWindow();
  ServeForever();
}

void SetError(const char* what) {
  std::snprintf(ScreenError, sizeof ScreenError, "%s (%s)", what, SDL_GetError());
}

// "pelgo", a dash and the directory: in UTF-8 for window managers that read it
// (_NET_WM_NAME), and in plain ASCII for the old property, which holds Latin-1.
void SetTitle(const char* directory) {
  char utf8[PATH_MAX + 32];
  std::snprintf(utf8, sizeof utf8, "pelgo \xE2\x80\x94 %s", directory);
  char ascii[PATH_MAX + 32] = "pelgo - ";
  size_t n = std::strlen(ascii);
  for (const char* c = directory; *c != '\0' && n + 1 < sizeof ascii; ++c) {
    unsigned char ch = static_cast<unsigned char>(*c);
    if (ch < 0x80) {
      ascii[n++] = static_cast<char>(ch);
    } else if ((ch & 0xC0) != 0x80) {
      ascii[n++] = '?';  // one per character, not per byte
    }
  }
  ascii[n] = '\0';
  SDL_SetWindowTitle(Win.Window, ascii);
  if (Win.XDisplay == nullptr) return;
  Atom net_wm_name = XInternAtom(Win.XDisplay, "_NET_WM_NAME", False);
  Atom utf8_string = XInternAtom(Win.XDisplay, "UTF8_STRING", False);
  XChangeProperty(Win.XDisplay, Win.XWindow, net_wm_name, utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8),
                  static_cast<int>(std::strlen(utf8)));
}

// The window's X11 connection and id, for the title, the error handlers and the wait.
void FindXWindow() {
  Win.XDisplay = nullptr;
  Win.XWindow = 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(Win.Window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Win.XDisplay = info.info.x11.display;
  Win.XWindow = info.info.x11.window;
}

// Whether the X server draws OpenGL on a graphics card for us. Without one, OpenGL would be
// drawn by the processor, with a pool of threads and a large library, for one blit a frame
// that SDL's software renderer does as well.
bool XServerRendersOnGpu() {
  int opcode, event, error;
  return XQueryExtension(Win.XDisplay, "DRI3", &opcode, &event, &error) ||
         XQueryExtension(Win.XDisplay, "DRI2", &opcode, &event, &error) ||
         XQueryExtension(Win.XDisplay, "NV-GLX", &opcode, &event, &error);
}

// True when the renderer SDL picked is OpenGL drawn by the CPU.
bool RendersInSoftwareGl() {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(Win.Renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) {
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

bool HintSet(const char* name) {
  const char* value = SDL_GetHint(name);
  return value != nullptr && value[0] != '\0';
}

// The window's surface takes our pixels as they are: 32 bits, 0x..RRGGBB.
bool SurfaceTakesOurPixels() {
  SDL_Surface* surface = SDL_GetWindowSurface(Win.Window);
  return surface != nullptr && surface->format->BytesPerPixel == 4 &&
         surface->format->Rmask == 0xFF0000 && surface->format->Gmask == 0x00FF00 &&
         surface->format->Bmask == 0x0000FF;
}

// A renderer the user chose with SDL_RENDER_DRIVER is kept; otherwise OpenGL on a graphics
// card, or else the processor draws into the window's surface, with no OpenGL loaded at all:
// only what changed is scaled and sent to the display.
void ChooseDrawing() {
  if (HintSet(SDL_HINT_RENDER_DRIVER)) {
    Win.Renderer = SDL_CreateRenderer(Win.Window, -1, 0);
    return;
  }
  if (Win.XDisplay == nullptr || XServerRendersOnGpu()) {
    Win.Renderer = SDL_CreateRenderer(Win.Window, -1, SDL_RENDERER_ACCELERATED);
    if (Win.Renderer != nullptr && RendersInSoftwareGl()) {
      SDL_DestroyRenderer(Win.Renderer);
      Win.Renderer = nullptr;
    }
  }
  if (Win.Renderer != nullptr) return;
  // Otherwise SDL would back the window's surface with an OpenGL texture.
  if (!HintSet(SDL_HINT_FRAMEBUFFER_ACCELERATION)) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  if (SurfaceTakesOurPixels()) {
    Win.SurfaceDrawing = true;
    Win.SurfaceWidth = Win.SurfaceHeight = 0;
    std::memset(Win.OnScreen, 0, sizeof Win.OnScreen);
    return;
  }
  Win.Renderer = SDL_CreateRenderer(Win.Window, -1, SDL_RENDERER_SOFTWARE);
}

bool InitVideo() {
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x_display = std::getenv("DISPLAY");
  if ((chosen == nullptr || chosen[0] == '\0') &&
      (runtime_dir == nullptr || runtime_dir[0] == '\0') &&
      (wayland == nullptr || wayland[0] != '/')) {
    // No Wayland socket can be found without a runtime directory; trying only prints noise.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  // A display that is named may refuse a connection now and then under load: try again
  // briefly before saying there is none.
  bool named =
      (x_display != nullptr && x_display[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
  for (int attempt = 1; SDL_InitSubSystem(SDL_INIT_VIDEO) != 0; ++attempt) {
    if (!named || attempt == kConnectTries) {
      SetError("cannot start the video system");
      return false;
    }
    SDL_Delay(kConnectRetryMs);
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if ((chosen == nullptr || chosen[0] == '\0') && driver != nullptr &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    std::snprintf(ScreenError, sizeof ScreenError, "no display (only the %s video driver works)",
                  driver);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  Win.VideoUp = true;
  return true;
}

void CloseWindow();

bool OpenWindow() {
  if (Win.DisplayGone) {
    std::snprintf(ScreenError, sizeof ScreenError, "the display connection broke");
    return false;
  }
  if (!InitVideo()) return false;
  const char* whole = std::getenv("PELGO_INTEGER_SCALE");
  Win.WholePixelsOnly = whole != nullptr && whole[0] != '\0' && std::strcmp(whole, "0") != 0;

  // The largest whole scale that fits comfortably on the desktop.
  int scale = 1;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    // Room is left for the window's frame and title bar, so 1920x1080 gets a 2:1 window.
    int by_width = (usable.w - kFrameRoom) / kScreenWidth;
    int by_height = (usable.h - 2 * kFrameRoom) / kScreenHeight;
    scale = by_width < by_height ? by_width : by_height;
    if (scale < 1) scale = 1;
  }
  SDL_DisplayMode mode;
  Win.FrameNs = kDefaultFrameNs;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) {
    Win.FrameNs = 1000000000u / static_cast<uint64_t>(mode.refresh_rate);
  }
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  Win.Window = SDL_CreateWindow(
      "pelgo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kScreenWidth * scale,
      kScreenHeight * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (Win.Window == nullptr) {
    SetError("cannot create the window");
    CloseWindow();
    return false;
  }
  SDL_SetWindowMinimumSize(Win.Window, kScreenWidth, kScreenHeight);
  // No vsync: presents are paced by the display's rate here, and must never hold up events.
  FindXWindow();
  ChooseDrawing();
  if (Win.Renderer == nullptr && !Win.SurfaceDrawing) {
    SetError("cannot create a renderer");
    CloseWindow();
    return false;
  }
  // Choosing a renderer may recreate the window.
  FindXWindow();
  if (Win.XDisplay != nullptr) {
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXIoError);
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::strcpy(cwd, "?");
  SetTitle(cwd);
  if (Win.SurfaceDrawing) {
    SDL_ShowWindow(Win.Window);
    SDL_StartTextInput();
    Win.NeedsRedraw = true;
    Win.NextPresentNs = 0;
    return true;
  }
  Win.Texture = SDL_CreateTexture(Win.Renderer, SDL_PIXELFORMAT_ARGB8888,
                                  SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
  if (Win.Texture == nullptr) {
    SetError("cannot create the screen texture");
    CloseWindow();
    return false;
  }
  SDL_SetTextureScaleMode(Win.Texture, SDL_ScaleModeNearest);
  // The picture shown until the program hands over its first: black.
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(Win.Texture, nullptr, &pixels, &pitch) == 0) {
    std::memset(pixels, 0, static_cast<size_t>(pitch) * kScreenHeight);
    SDL_UnlockTexture(Win.Texture);
  }
  SDL_ShowWindow(Win.Window);
  SDL_StartTextInput();
  Win.NeedsRedraw = true;
  Win.NextPresentNs = 0;
  return true;
}

void CloseWindow() {
  if (!Win.DisplayGone) {
    if (Win.Scaled != nullptr) SDL_DestroyTexture(Win.Scaled);
    if (Win.Texture != nullptr) SDL_DestroyTexture(Win.Texture);
    if (Win.Renderer != nullptr) SDL_DestroyRenderer(Win.Renderer);
    if (Win.Window != nullptr) SDL_DestroyWindow(Win.Window);
    // Errors about a window destroyed from outside reach our handler now, before SDL puts
    // Xlib's own (which ends the process) back in place.
    if (Win.XDisplay != nullptr) XSync(Win.XDisplay, False);
    if (Win.VideoUp) {
      SDL_StopTextInput();
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
  }
  Win.SurfaceDrawing = false;
  Win.Scaled = nullptr;
  Win.ScaledMultiple = 0;
  Win.Texture = nullptr;
  Win.Renderer = nullptr;
  Win.Window = nullptr;
  Win.XDisplay = nullptr;
  Win.XWindow = 0;
  Win.VideoUp = false;
}

bool CanDraw() {
  return Win.VideoUp && !Win.DisplayGone && !Win.Lost &&
         (Win.Renderer != nullptr || Win.SurfaceDrawing);
}

void CopyPicture(const ScreenPixels& screen) {
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(Win.Texture, nullptr, &pixels, &pitch) != 0) return;
  for (int y = 0; y < kScreenHeight; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
    const uint8_t* in = screen[y];
    for (int x = 0; x < kScreenWidth; ++x) row[x] = 0xFF000000u | kPalette[in[x] & 15];
  }
  SDL_UnlockTexture(Win.Texture);
}

// The picture at a whole multiple, to be reduced smoothly; made again when the multiple changes.
SDL_Texture* ScaledTexture(int multiple) {
  if (Win.Scaled != nullptr && Win.ScaledMultiple == multiple) return Win.Scaled;
  if (Win.Scaled != nullptr) SDL_DestroyTexture(Win.Scaled);
  Win.Scaled = SDL_CreateTexture(Win.Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                 kScreenWidth * multiple, kScreenHeight * multiple);
  Win.ScaledMultiple = Win.Scaled != nullptr ? multiple : 0;
  if (Win.Scaled != nullptr) SDL_SetTextureScaleMode(Win.Scaled, SDL_ScaleModeLinear);
  return Win.Scaled;
}

constexpr int kBandRows = 16;  // the picture is compared in bands of this many rows

// Draws the picture into the window's surface: all of it after a change of size or an expose,
// otherwise only the bands where it differs from what the surface shows.
void PresentToSurface(const ScreenPixels* fresh) {
  SDL_Surface* surface = SDL_GetWindowSurface(Win.Window);
  if (surface == nullptr) return;
  bool whole = Win.NeedsRedraw;
  if (surface->w != Win.SurfaceWidth || surface->h != Win.SurfaceHeight) {
    Win.SurfaceWidth = surface->w;
    Win.SurfaceHeight = surface->h;
    SetUpScaler(Win.Scaler, FitPicture(surface->w, surface->h, Win.WholePixelsOnly));
    whole = true;
  }
  const ScreenPixels& next = fresh != nullptr ? *fresh : Win.OnScreen;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  uint32_t* pixels = static_cast<uint32_t*>(surface->pixels);
  const int pitch = surface->pitch / 4;
  SDL_Rect rects[kScreenHeight / kBandRows];
  int count = 0;
  if (whole) {
    for (int y = 0; y < surface->h; ++y) std::memset(pixels + y * pitch, 0, surface->w * 4u);
    ScalePicture(Win.Scaler, next, 0, 0, kScreenWidth, kScreenHeight, pixels, surface->w,
                 surface->h, pitch);
  } else {
    for (int band = 0; band < kScreenHeight; band += kBandRows) {
      int first = kScreenWidth, last = -1;
      for (int y = band; y < band + kBandRows; ++y) {
        const uint8_t* a = next[y];
        const uint8_t* b = Win.OnScreen[y];
        if (std::memcmp(a, b, kScreenWidth) == 0) continue;
        int x0 = 0, x1 = kScreenWidth - 1;
        while (a[x0] == b[x0]) ++x0;
        while (a[x1] == b[x1]) --x1;
        if (x0 < first) first = x0;
        if (x1 > last) last = x1;
      }
      if (last < 0) continue;
      OutputRect drawn = ScalePicture(Win.Scaler, next, first, band, last + 1, band + kBandRows,
                                      pixels, surface->w, surface->h, pitch);
      if (drawn.Width > 0 && drawn.Height > 0) {
        rects[count++] = SDL_Rect{drawn.X, drawn.Y, drawn.Width, drawn.Height};
      }
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (fresh != nullptr) std::memcpy(Win.OnScreen, *fresh, sizeof Win.OnScreen);
  if (whole) {
    SDL_UpdateWindowSurface(Win.Window);
  } else if (count > 0) {
    SDL_UpdateWindowSurfaceRects(Win.Window, rects, count);
  }
}

void Present() {
  const ScreenPixels* fresh = Pictures.TakeFresh();
  if (Win.SurfaceDrawing) {
    PresentToSurface(fresh);
    Win.NeedsRedraw = false;
    return;
  }
  if (fresh != nullptr) CopyPicture(*fresh);
  int width = 0, height = 0;
  if (SDL_GetRendererOutputSize(Win.Renderer, &width, &height) != 0 || width <= 0 || height <= 0) {
    return;
  }
  PictureFit fit = FitPicture(width, height, Win.WholePixelsOnly);
  SDL_Rect place{fit.X, fit.Y, fit.Width, fit.Height};
  SDL_SetRenderTarget(Win.Renderer, nullptr);
  SDL_SetRenderDrawColor(Win.Renderer, 0, 0, 0, 255);
  SDL_RenderClear(Win.Renderer);
  SDL_Texture* scaled = fit.Sharp ? ScaledTexture(fit.Multiple) : nullptr;
  if (scaled != nullptr && SDL_SetRenderTarget(Win.Renderer, scaled) == 0) {
    SDL_RenderCopy(Win.Renderer, Win.Texture, nullptr, nullptr);
    SDL_SetRenderTarget(Win.Renderer, nullptr);
    SDL_RenderCopy(Win.Renderer, scaled, nullptr, &place);
  } else {
    SDL_RenderCopy(Win.Renderer, Win.Texture, nullptr, &place);
  }
  SDL_RenderPresent(Win.Renderer);
  Win.NeedsRedraw = false;
}

void FillAudio(void*, Uint8* stream, int bytes) {
  Tones.Fill(reinterpret_cast<int16_t*>(stream), bytes / static_cast<int>(sizeof(int16_t)),
             NowNs());
}

// Opens the sound device and keeps it playing silence, so that a tone starts with its next
// buffer; without the sound library's complaints on standard error when there is none, which
// leaves the beeps timed by the monotonic clock.
void OpenAudio() {
  std::fflush(stderr);
  int saved = dup(STDERR_FILENO);
  int null = saved >= 0 ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  if (null >= 0) dup2(null, STDERR_FILENO);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kAudioBufferSamples;
    want.callback = FillAudio;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device takes.
    Win.Audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (Win.Audio == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    } else {
      Tones.Open(kAudioRate);
      SDL_PauseAudioDevice(Win.Audio, 0);
    }
  }
  if (null >= 0) {
    dup2(saved, STDERR_FILENO);
    close(null);
  }
  if (saved >= 0) close(saved);
}

[[noreturn]] void ExitProcess(int status) {
  CloseWindow();
  std::fflush(stdout);
  std::fflush(stderr);
  if (Win.DisplayGone) _exit(status);  // nothing may touch the broken connection
  if (Win.Audio != 0) SDL_CloseAudioDevice(Win.Audio);
  Win.Audio = 0;
  SDL_Quit();
  std::exit(status);
}

void ServeRequest() {
  if (!Requests.Asked()) return;
  switch (Requests.Kind()) {
    case HostRequest::kOpenScreen:
      Win.ScreenOpen = OpenWindow();
      Requests.Finish(Win.ScreenOpen);
      break;
    case HostRequest::kCloseScreen:
      Win.ScreenOpen = false;
      CloseWindow();
      Requests.Finish(true);
      break;
    case HostRequest::kOpenAudio:
      OpenAudio();
      Requests.Finish(Win.Audio != 0);
      break;
    case HostRequest::kExit:
      ExitProcess(Requests.A());
    case HostRequest::kNone:
      Requests.Finish(false);
      break;
  }
}

// Presents the newest picture at most once a display frame. When a frame is due and there is
// nothing new, the program is asked for a picture: a running search then publishes one at its
// next progress display, and it is shown at once.
void PresentWhenDue(uint64_t now) {
  if (!CanDraw()) return;
  if (now < Win.NextPresentNs) return;
  if (Pictures.HasFresh() || Win.NeedsRedraw) {
    Pictures.Unwant();
    Present();
    Win.NextPresentNs = now + Win.FrameNs;
  } else {
    Pictures.Want();
  }
}

int WaitMs(uint64_t now) {
  int wait = CanDraw() ? kIdleWaitMs : kNoWindowWaitMs;
  if (Win.EventsLeft) wait = kBusyQueueWaitMs;
  auto until = [&](uint64_t at) {
    int ms = at <= now ? 0 : static_cast<int>((at - now + 999999) / 1000000);
    if (ms < wait) wait = ms;
  };
  if (CanDraw() && (Pictures.HasFresh() || Win.NeedsRedraw || !Pictures.Wanted())) {
    until(Win.NextPresentNs);
  }
  return wait;
}

[[noreturn]] void ServeForever() {
  for (;;) {
    ServeRequest();
    PresentWhenDue(NowNs());
    // Last before the wait: the present may have read events into Xlib's queue.
    PumpEvents();
    const uint64_t now = NowNs();
    int x_fd = CanDraw() && Win.XDisplay != nullptr ? XConnectionNumber(Win.XDisplay) : -1;
    if (!Requests.Asked()) WindowWaker.Wait(x_fd, WaitMs(now));
  }
}

struct ProgramStart {
  void (*Program)();
  sigset_t Mask;  // the signal mask the process started with: the program thread's
};
ProgramStart Start;

void* RunProgramThread(void*) {
  pthread_sigmask(SIG_SETMASK, &Start.Mask, nullptr);
  Start.Program();
  HostExit(0);
}

// The program thread's own.
BeepMode Beeps = BeepMode::kWait;
bool AudioAsked = false;
bool ToneAsked = false;
ToneTicket LastTone;

void SleepUntil(uint64_t ns) {
  timespec at{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void WaitForTone(const ToneTicket& tone) {
  for (;;) {
    ToneLook look = Tones.Check(tone, NowNs());
    if (look.Ended) return;
    SleepUntil(look.AgainNs);
  }
}

// Asks the window thread and waits for its answer.
bool Ask(HostRequest kind, int a = 0, int b = 0) {
  Requests.Ask(kind, a, b);
  WindowWaker.Wake();
  return Requests.WaitDone();
}

}  // namespace

[[noreturn]] void HostRun(void (*program)()) {
  // Ctrl-C from the terminal is Ctrl-Break, SIGTERM and SIGHUP close the window; SDL must not
  // turn them into quit events of its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  WindowWaker.Open();
  // A signal is noted on the program thread, which saves the routes; the handler wakes this
  // thread to act on it. This thread and every thread started from it (SDL's, the sound
  // library's) block the signals from outside; the program thread unblocks them first thing.
  WakeOnSignals([] { WindowWaker.Wake(); });
  BlockAsyncSignals(&Start.Mask);
  Start.Program = program;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kProgramStackBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, RunProgramThread, nullptr) != 0) {
    std::fprintf(stderr, "pelgo: cannot start the program thread\n");
    std::exit(1);
  }
  pthread_attr_destroy(&attributes);
  ServeForever();
}

void HostStart() {
  InstallSignalHandlers();
  Beeps = BeepModeFromEnvironment();
}

bool HostOpenScreen() {
  return Ask(HostRequest::kOpenScreen);
}

const char* HostScreenError() {
  return ScreenError;
}

void HostCloseScreen() {
  Ask(HostRequest::kCloseScreen);
}

void HostShowScreen(const ScreenPixels& screen) {
  Pictures.Publish(screen);
  WindowWaker.Wake();
}

bool HostWantsScreen() {
  return Pictures.Wanted();
}

void HostFollowSteps(const int32_t*) {}

bool HostKeyWaiting() {
  return Keys.Waiting();
}

bool HostKeyDueWithin(int32_t) {
  return Keys.Waiting();
}

HostKey HostWaitKey() {
  return Keys.Take();
}

void HostDropKeys() {
  Keys.Drop();
}

void HostBeep(int tone_hz, int duration_ms) {
  if (Beeps == BeepMode::kOff) return;
  if (!AudioAsked) {
    AudioAsked = true;
    Ask(HostRequest::kOpenAudio);
  }
  LastTone = Tones.Ask(tone_hz, duration_ms, NowNs());
  ToneAsked = true;
  if (Beeps == BeepMode::kWait) WaitForTone(LastTone);
}

void HostExit(int status) {
  if (ToneAsked) WaitForTone(LastTone);  // a tone that was not waited for is heard to its end
  Requests.Ask(HostRequest::kExit, status, 0);
  WindowWaker.Wake();
  for (;;) Requests.WaitDone();  // the window thread ends the process
}

}  // namespace pelgo
