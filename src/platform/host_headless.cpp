// Headless host: the framebuffer is the screen, keys come from a script, beeps are recorded,
// and the log and snapshots let tests see what happened.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/beeps.h"
#include "platform/headless.h"
#include "platform/host.h"
#include "platform/png_writer.h"
#include "platform/signals.h"

namespace pelgo {

namespace {

constexpr int kMaxScriptKeys = 65536;
// The key waits for the next blocking read. Wider than any step count, so that a run whose
// counter reaches its largest value still sees no key.
constexpr int64_t kAtBlockingRead = INT64_MAX;

struct ScriptKey {
  int64_t Step;  // step count from which the key test sees it, or kAtBlockingRead
  bool Break;
  uint8_t Code;
  uint8_t Scan;
};

// The step count before any search has run.
constexpr int32_t kNoSteps = 0;

struct HeadlessData {
  ScriptKey Keys[kMaxScriptKeys];
  int KeyCount;
  int NextKey;
  int64_t NextStep;  // Step of Keys[NextKey]; kAtBlockingRead when none is due during a run
  std::FILE* Log;
  char SnapshotDir[PATH_MAX];
  bool NoDisplay;
  bool ScreenOpen;
  bool Quit;  // SIGTERM or SIGHUP came: as after closing the window, every later read is Escape
  int BeepCount;
  long BeepSteps[kMaxBeepLog];
  int KeysRead;
  const int32_t* Steps = &kNoSteps;  // the search's step count
  int ScreensShown;
  ScreenPixels Shown;  // the last picture handed over
};

HeadlessData Headless;

void SetError(char* error, size_t error_size, const char* message, size_t at) {
  if (error != nullptr && error_size > 0) {
    std::snprintf(error, error_size, "%s at character %zu", message, at + 1);
  }
}

void UpdateNextStep() {
  Headless.NextStep = !Headless.Quit && Headless.NextKey < Headless.KeyCount
                          ? Headless.Keys[Headless.NextKey].Step
                          : kAtBlockingRead;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one plain or escaped character at script[*at]. Returns -1 and sets message on error.
int ParseCharacter(const char* script, size_t* at, const char** message) {
  char c = script[*at];
  if (c != '\\') {
    ++*at;
    return static_cast<unsigned char>(c);
  }
  char e = script[*at + 1];
  switch (e) {
    case 'e':
      *at += 2;
      return 27;
    case '\\':
      *at += 2;
      return '\\';
    case '{':
      *at += 2;
      return '{';
    case '0':
      *at += 2;
      return 0;
    case 'x': {
      int high = HexDigit(script[*at + 2]);
      int low = high < 0 ? -1 : HexDigit(script[*at + 3]);
      if (low < 0) {
        *message = "\\x needs two hexadecimal digits";
        return -1;
      }
      *at += 4;
      return high * 16 + low;
    }
    case '\0':
      *message = "backslash at the end";
      return -1;
    default:
      *message = "unknown escape";
      return -1;
  }
}

int64_t StepsNow() {
  return *Headless.Steps;
}

void LogLine(const char* line) {
  if (Headless.Log == nullptr) return;
  std::fputs(line, Headless.Log);
  std::fputc('\n', Headless.Log);
}

void Snapshot(const char* name) {
  if (Headless.SnapshotDir[0] == '\0') return;
  char path[PATH_MAX + 32];
  std::snprintf(path, sizeof path, "%s/%s", Headless.SnapshotDir, name);
  if (!WriteScreenPng(path, Headless.Shown)) {
    std::fprintf(stderr, "pelgo-headless: cannot write %s\n", path);
    return;
  }
  char line[128];
  std::snprintf(line, sizeof line, "{\"event\":\"snapshot\",\"file\":\"%s\"}", name);
  LogLine(line);
}

}  // namespace

bool HeadlessSetKeys(const char* script, char* error, size_t error_size) {
  Headless.KeyCount = 0;
  Headless.NextKey = 0;
  size_t at = 0;
  int64_t step = kAtBlockingRead;
  size_t step_at = 0;
  bool scan_due = false;  // the previous key was code 0: this character is its scan code
  while (script[at] != '\0') {
    size_t start = at;
    const char* message = nullptr;
    ScriptKey key{step, false, 0, 0};
    if (script[at] == '{') {
      const char* close = std::strchr(script + at, '}');
      if (close == nullptr) {
        SetError(error, error_size, "unterminated {", at);
        return false;
      }
      size_t length = static_cast<size_t>(close - (script + at)) + 1;
      if (scan_due) {
        SetError(error, error_size, "\\0 must be followed by a scan code", at);
        return false;
      }
      if (length == 7 && std::strncmp(script + at, "{break}", 7) == 0) {
        key.Break = true;
        at += length;
      } else if (std::strncmp(script + at, "{step=", 6) == 0 && length > 7) {
        if (step != kAtBlockingRead) {
          SetError(error, error_size, "{step=N} must be followed by a key", at);
          return false;
        }
        long long n = 0;
        for (size_t i = at + 6; i < at + length - 1; ++i) {
          if (script[i] < '0' || script[i] > '9' || n > INT32_MAX) {
            n = -1;
            break;
          }
          n = n * 10 + (script[i] - '0');
        }
        if (n < 0 || n > INT32_MAX) {
          SetError(error, error_size, "{step=N} needs a step count 0..2147483647", at);
          return false;
        }
        step = n;
        step_at = at;
        at += length;
        continue;
      } else {
        SetError(error, error_size, "unknown {...} key", at);
        return false;
      }
    } else {
      int code = ParseCharacter(script, &at, &message);
      if (code < 0) {
        SetError(error, error_size, message, start);
        return false;
      }
      if (scan_due) {
        Headless.Keys[Headless.KeyCount - 1].Scan = static_cast<uint8_t>(code);
        scan_due = false;
        continue;
      }
      key.Code = static_cast<uint8_t>(code);
      scan_due = code == 0;
    }
    if (Headless.KeyCount == kMaxScriptKeys) {
      SetError(error, error_size, "too many keys", start);
      return false;
    }
    Headless.Keys[Headless.KeyCount++] = key;
    step = kAtBlockingRead;
  }
  if (scan_due) {
    SetError(error, error_size, "\\0 must be followed by a scan code", at);
    return false;
  }
  if (step != kAtBlockingRead) {
    SetError(error, error_size, "{step=N} must be followed by a key", step_at);
    return false;
  }
  UpdateNextStep();
  return true;
}

bool HeadlessSetLog(const char* path) {
  if (Headless.Log != nullptr) std::fclose(Headless.Log);
  Headless.Log = std::fopen(path, "w");
  // Written line by line, so that the log can be followed while the program runs.
  if (Headless.Log != nullptr) std::setvbuf(Headless.Log, nullptr, _IOLBF, 0);
  return Headless.Log != nullptr;
}

bool HeadlessSetSnapshots(const char* dir) {
  if (std::strlen(dir) >= sizeof Headless.SnapshotDir) return false;
  if (mkdir(dir, 0777) != 0 && errno != EEXIST) return false;
  struct stat info;
  if (stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  std::strcpy(Headless.SnapshotDir, dir);
  return true;
}

void HeadlessSetNoDisplay(bool no_display) {
  Headless.NoDisplay = no_display;
}

void HeadlessReset() {
  if (Headless.Log != nullptr) std::fclose(Headless.Log);
  Headless.Log = nullptr;
  Headless.KeyCount = 0;
  Headless.NextKey = 0;
  Headless.SnapshotDir[0] = '\0';
  Headless.NoDisplay = false;
  Headless.ScreenOpen = false;
  Headless.Quit = false;
  Headless.BeepCount = 0;
  Headless.KeysRead = 0;
  UpdateNextStep();
}

int HeadlessBeepCount() {
  return Headless.BeepCount;
}
long HeadlessBeepSteps(int index) {
  return index >= 0 && index < Headless.BeepCount && index < kMaxBeepLog ? Headless.BeepSteps[index]
                                                                         : -1;
}
int HeadlessKeysRead() {
  return Headless.KeysRead;
}
const ScreenPixels& HeadlessShownScreen() {
  return Headless.Shown;
}
int HeadlessScreensShown() {
  return Headless.ScreensShown;
}

void HostRun(void (*program)()) {
  program();
  HostExit(0);
}

void HostStart() {
  InstallSignalHandlers();
  UpdateNextStep();
  BeepModeFromEnvironment();  // checked as the window checks it; every beep is recorded in any case
}

bool HostOpenScreen() {
  if (Headless.NoDisplay) return false;
  Headless.ScreenOpen = true;
  std::memset(Headless.Shown, 0, sizeof Headless.Shown);
  return true;
}

const char* HostScreenError() {
  return "no display";
}

void HostCloseScreen() {
  if (!Headless.ScreenOpen) return;
  Snapshot("last.png");
  Headless.ScreenOpen = false;
}

void HostShowScreen(const ScreenPixels& screen) {
  std::memcpy(Headless.Shown, screen, sizeof Headless.Shown);
  ++Headless.ScreensShown;
}

bool HostWantsScreen() {
  return false;  // pictures are looked at only at key reads
}

void HostFollowSteps(const int32_t* steps) {
  Headless.Steps = steps != nullptr ? steps : &kNoSteps;
}

// Called for every search candidate: two comparisons. A noted signal waits like a key, so a
// running search stops for it.
bool HostKeyWaiting() {
  return StepsNow() >= Headless.NextStep || SignalsNoted() != 0;
}

bool HostKeyDueWithin(int32_t steps) {
  return StepsNow() + steps >= Headless.NextStep || SignalsNoted() != 0;
}

HostKey HostWaitKey() {
  char name[32];
  std::snprintf(name, sizeof name, "key-%04d.png", Headless.KeysRead + 1);
  Snapshot(name);
  HostKey key{false, 27, 0};  // when the keys run out, Escape
  int signals = TakeSignals();
  if ((signals & kBreakSignal) != 0) {
    key.Break = true;
  } else if ((signals & kQuitSignal) != 0) {
    Headless.Quit = true;  // this read and every later one is Escape, as after closing the window
    UpdateNextStep();
  } else if (!Headless.Quit && Headless.NextKey < Headless.KeyCount) {
    const ScriptKey& next = Headless.Keys[Headless.NextKey++];
    key = HostKey{next.Break, next.Code, next.Scan};
    UpdateNextStep();
  }
  ++Headless.KeysRead;
  char line[96];
  if (key.Break) {
    std::snprintf(line, sizeof line, "{\"event\":\"key\",\"break\":true}");
  } else if (key.Code == 0) {
    std::snprintf(line, sizeof line, "{\"event\":\"key\",\"code\":0,\"scan\":%d}", key.Scan);
  } else {
    std::snprintf(line, sizeof line, "{\"event\":\"key\",\"code\":%d}", key.Code);
  }
  LogLine(line);
  return key;
}

void HostDropKeys() {
  // Drop the keys the program could already see; the rest of the script is still to be typed.
  while (Headless.NextKey < Headless.KeyCount && StepsNow() >= Headless.NextStep &&
         !Headless.Keys[Headless.NextKey].Break) {
    ++Headless.NextKey;
    UpdateNextStep();
  }
}

void HostBeep(int, int) {
  if (Headless.BeepCount < kMaxBeepLog) {
    Headless.BeepSteps[Headless.BeepCount] = static_cast<long>(StepsNow());
  }
  ++Headless.BeepCount;
  char line[64];
  std::snprintf(line, sizeof line, "{\"event\":\"beep\",\"steps\":%ld}",
                static_cast<long>(StepsNow()));
  LogLine(line);
}

void HostExit(int status) {
  HostCloseScreen();
  char line[64];
  std::snprintf(line, sizeof line, "{\"event\":\"exit\",\"status\":%d}", status);
  LogLine(line);
  if (Headless.Log != nullptr) std::fflush(Headless.Log);
  std::fflush(stdout);
  if (HeadlessExitTrap != nullptr) std::longjmp(*HeadlessExitTrap, status + 1);
  std::exit(status);
}

}  // namespace pelgo
