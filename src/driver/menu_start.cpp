// The start from the desktop menu: the user's own pelgo folder, given the sample data at first
// and going on from the saved routes after that. New names are made with link(), which never
// replaces an existing file, so no file of the user's is ever overwritten, and a copy appears
// under its name only once it is complete.
#include "driver/menu_start.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/signals.h"

namespace pelgo {

namespace {

constexpr int kNoInput = 66;       // no examples installed
constexpr int kCannotCreate = 73;  // the folder or a file in it cannot be made
// Where the examples are installed, from the folder of the program's binary.
constexpr char kExamplesBesideBin[] = "/../share/pelgo/examples";
constexpr int kMaxKeptRoutes = 100000;

const char* Program = "pelgo";

int Fail(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Fail(int status, const char* format, ...) {
  fprintf(stderr, "%s: ", Program);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  return status;
}

// out = a + b, false when that does not fit a path.
bool Join(char (&out)[PATH_MAX], const char* a, const char* b) {
  int length = snprintf(out, sizeof out, "%s%s", a, b);
  return length >= 0 && length < static_cast<int>(sizeof out);
}

// Anything under the name counts, even a link to nothing: it is the user's.
bool Exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 || errno != ENOENT;
}

// $XDG_DATA_HOME/pelgo, or ~/.local/share/pelgo when XDG_DATA_HOME is unset or not absolute.
bool FindDataFolder(char (&out)[PATH_MAX]) {
  const char* base = getenv("XDG_DATA_HOME");
  if (base != nullptr && base[0] == '/') return Join(out, base, "/pelgo");
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = getpwuid(getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  return home != nullptr && home[0] == '/' && Join(out, home, "/.local/share/pelgo");
}

// Creates the folder and its missing parents (0700, as for the user's data) and enters it;
// errno when it cannot.
int EnterFolder(const char* folder) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s", folder);
  int made_errno = 0;
  for (char* at = path + 1;; ++at) {
    if (*at != '/' && *at != '\0') continue;
    const char end = *at;
    *at = '\0';
    if (mkdir(path, 0700) != 0 && errno != EEXIST) made_errno = errno;
    *at = end;
    if (end == '\0') break;
  }
  if (chdir(folder) == 0) return 0;
  return made_errno != 0 ? made_errno : errno;
}

bool HasExamples(const char* folder) {
  char path[PATH_MAX];
  return Join(path, folder, "/pelgo.dat") && access(path, R_OK) == 0 &&
         Join(path, folder, "/pelgo.in") && access(path, R_OK) == 0;
}

// The installed examples: beside the program's binary, else under $XDG_DATA_DIRS.
bool FindExamples(char (&out)[PATH_MAX]) {
  char binary[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", binary, sizeof binary - 1);
  if (length > 0) {
    binary[length] = '\0';
    char* slash = strrchr(binary, '/');
    if (slash != nullptr) {
      *slash = '\0';
      if (Join(out, binary, kExamplesBesideBin) && HasExamples(out)) return true;
    }
  }
  const char* dirs = getenv("XDG_DATA_DIRS");
  if (dirs == nullptr || dirs[0] == '\0') dirs = "/usr/local/share:/usr/share";
  while (*dirs != '\0') {
    const char* end = strchrnul(dirs, ':');
    const int length_of_dir = static_cast<int>(end - dirs);
    int written = snprintf(out, sizeof out, "%.*s/pelgo/examples", length_of_dir, dirs);
    if (dirs[0] == '/' && written > 0 && written < static_cast<int>(sizeof out) &&
        HasExamples(out)) {
      return true;
    }
    dirs = *end == ':' ? end + 1 : end;
  }
  return false;
}

// Copies from/name to name in the current folder, unless name exists by then (made says whether
// this call made it); errno when the copy cannot be made.
int CopyUnlessThere(const char* from, const char* name, bool* made) {
  *made = false;
  char source[PATH_MAX];
  snprintf(source, sizeof source, "%s/%s", from, name);
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  char temp[32];
  snprintf(temp, sizeof temp, "%s.XXXXXX", name);
  int out = CreateHeldTemporaryFile(temp);
  if (out < 0) {
    int failure = errno;
    close(in);
    return failure;
  }
  mode_t mask = umask(0);
  umask(mask);
  int failure = fchmod(out, 0666 & ~mask) == 0 ? 0 : errno;
  char buffer[4096];
  while (failure == 0) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) failure = errno;
      break;
    }
    for (ssize_t done = 0; done < got && failure == 0;) {
      ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put > 0) done += put;
      if (put < 0 && errno != EINTR) failure = errno;
    }
  }
  close(in);
  if (failure == 0 && fsync(out) != 0) failure = errno;
  if (close(out) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure == 0) {
    *made = link(temp, name) == 0;
    if (!*made && errno != EEXIST) failure = errno;
  }
  unlink(temp);
  ReleaseTemporaryFile(temp);
  return failure;
}

// The routes saved last become the ones read; those read before are kept as pelgo.in.N.
int GoOnFromSavedRoutes(const char* folder) {
  if (!Exists("pelgo.out")) return 0;
  if (Exists("pelgo.in")) {
    char kept[32];
    for (int n = 1;; ++n) {
      snprintf(kept, sizeof kept, "pelgo.in.%d", n);
      if (link("pelgo.in", kept) == 0) break;
      if (errno != EEXIST || n == kMaxKeptRoutes) {
        return Fail(kCannotCreate, "cannot keep %s/pelgo.in as %s: %s", folder, kept,
                    strerror(errno));
      }
    }
  }
  if (rename("pelgo.out", "pelgo.in") != 0) {
    return Fail(kCannotCreate, "cannot make %s/pelgo.out the routes to go on from: %s", folder,
                strerror(errno));
  }
  return 0;
}

}  // namespace

int EnterMenuDirectory(const char* program_name) {
  Program = program_name;
  const char* menu = getenv("PELGO_MENU");
  if (menu == nullptr || menu[0] == '\0' || strcmp(menu, "0") == 0) return 0;
  if (strcmp(menu, "1") != 0) {
    Fail(0, "PELGO_MENU must be 1 (started from the menu) or 0; working in the current directory");
    return 0;
  }
  char folder[PATH_MAX];
  if (!FindDataFolder(folder)) {
    return Fail(kCannotCreate, "no folder for the data: neither XDG_DATA_HOME nor a home folder");
  }
  if (int failure = EnterFolder(folder); failure != 0) {
    return Fail(kCannotCreate, "cannot make or enter %s: %s", folder, strerror(failure));
  }
  if (Exists("pelgo.dat") || Exists("pelgo.in") || Exists("pelgo.out")) {
    return GoOnFromSavedRoutes(folder);
  }
  char examples[PATH_MAX];
  if (!FindExamples(examples)) {
    return Fail(kNoInput,
                "no sample data to start %s with: pelgo.dat and pelgo.in are neither in "
                "share/pelgo/examples beside the program's folder nor in pelgo/examples under "
                "$XDG_DATA_DIRS",
                folder);
  }
  // Both or neither: a map alone would keep the next start from trying again.
  bool made_map = false, made_routes = false;
  int failure = CopyUnlessThere(examples, "pelgo.dat", &made_map);
  const char* failed = "pelgo.dat";
  if (failure == 0) {
    failure = CopyUnlessThere(examples, "pelgo.in", &made_routes);
    failed = "pelgo.in";
  }
  if (failure == 0) return 0;
  if (made_map) unlink("pelgo.dat");
  return Fail(kCannotCreate, "cannot copy %s/%s into %s: %s", examples, failed, folder,
              strerror(failure));
}

}  // namespace pelgo
