// Looks at pelgo's window from outside, for the window tests and the measuring script.
//   window_probe status WINDOW SECONDS [--until-edit]
//     reads the status field as fast as the X server answers and prints a line "MS TEXT" each
//     time its text changes (MS since the start, TEXT the step count, "edit", or "?" for
//     anything else); with --until-edit it stops when "edit" follows a step count.
//   window_probe pointer WINDOW
//     moves the pointer into the window and prints "hidden" or "visible" (what it is now: a
//     test waiting for a change asks again).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/picture_fit.h"
#include "screen/graphics.h"

namespace {

constexpr int kStatusX = 520, kStatusY = 470, kStatusChars = 10;  // the step count's width
constexpr unsigned long kGrey = 0x555555;

long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// The character whose glyph has exactly these set pixels, '?' when none has.
char Recognise(const uint8_t rows[8]) {
  for (int c = 32; c < 127; ++c) {
    if (std::memcmp(pelgo::Glyph(static_cast<unsigned char>(c)), rows, 8) == 0) {
      return static_cast<char>(c);
    }
  }
  return '?';
}

// The status field's text, read from the middle of each picture pixel of the window. The window
// must show the picture by whole pixels.
std::string ReadStatus(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return "?";
  pelgo::PictureFit fit = pelgo::FitPicture(attributes.width, attributes.height, false);
  if (fit.Sharp) return "?";
  const int m = fit.Multiple;
  XImage* image = XGetImage(display, window, fit.X + kStatusX * m, fit.Y + kStatusY * m,
                            kStatusChars * 8 * m, 8 * m, AllPlanes, ZPixmap);
  if (image == nullptr) return "?";
  std::string text;
  for (int k = 0; k < kStatusChars; ++k) {
    uint8_t rows[8] = {};
    for (int row = 0; row < 8; ++row) {
      for (int col = 0; col < 8; ++col) {
        unsigned long pixel = XGetPixel(image, (k * 8 + col) * m + m / 2, row * m + m / 2);
        if ((pixel & 0xFFFFFF) != kGrey) rows[row] |= static_cast<uint8_t>(0x80 >> col);
      }
    }
    text += Recognise(rows);
  }
  XDestroyImage(image);
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  if (first == std::string::npos) return "";
  text = text.substr(first, last - first + 1);
  if (text == "edit") return text;
  return text.find_first_not_of("0123456789") == std::string::npos ? text : "?";
}

int WatchStatus(Display* display, Window window, double seconds, bool until_edit) {
  const long start = NowMs();
  std::string shown = "\x01";
  bool counted = false;
  const timespec pause{0, 2000000};  // 2 ms: light on the X server and the processors
  while (NowMs() - start < seconds * 1000) {
    std::string text = ReadStatus(display, window);
    if (text == shown) {
      nanosleep(&pause, nullptr);
      continue;
    }
    shown = text;
    std::printf("%ld %s\n", NowMs() - start, text.c_str());
    std::fflush(stdout);
    if (text != "edit" && text != "?" && !text.empty()) counted = true;
    if (until_edit && counted && text == "edit") return 0;
  }
  return until_edit ? 1 : 0;
}

int PointerState(Display* display, Window window) {
  int event, error;
  if (!XFixesQueryExtension(display, &event, &error)) return 2;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return 2;
  XWarpPointer(display, None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
  XSync(display, False);
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (cursor == nullptr) return 2;
  bool visible = false;
  for (int i = 0; i < cursor->width * cursor->height; ++i) {
    if ((cursor->pixels[i] & 0xFF000000u) != 0) visible = true;
  }
  XFree(cursor);
  std::puts(visible ? "visible" : "hidden");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: window_probe status WINDOW SECONDS [--until-edit]\n"
                 "       window_probe pointer WINDOW\n");
    return 64;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  Window window = std::strtoul(argv[2], nullptr, 0);
  if (std::strcmp(argv[1], "status") == 0 && argc >= 4) {
    bool until_edit = argc >= 5 && std::strcmp(argv[4], "--until-edit") == 0;
    return WatchStatus(display, window, std::atof(argv[3]), until_edit);
  }
  if (std::strcmp(argv[1], "pointer") == 0) return PointerState(display, window);
  return 64;
}
