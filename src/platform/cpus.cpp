// The CPUs this process may use, from the kernel's affinity mask and the cgroup files.
#include "platform/cpus.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

namespace pelgo {

namespace {

// A whole decimal number at *text, which moves past it; false when there is none or it is
// too large.
bool ReadNumber(const char** text, long long* value) {
  const char* c = *text;
  if (*c < '0' || *c > '9') return false;
  long long v = 0;
  for (; *c >= '0' && *c <= '9'; ++c) {
    if (v > (LLONG_MAX - 9) / 10) return false;
    v = v * 10 + (*c - '0');
  }
  *text = c;
  *value = v;
  return true;
}

bool AtEnd(const char* c) {
  while (*c == '\n' || *c == ' ') ++c;
  return *c == '\0';
}

int CpusOf(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  long long cpus = quota / period + (quota % period != 0 ? 1 : 0);
  return cpus > INT_MAX ? INT_MAX : static_cast<int>(cpus);
}

// A piece of a line, not terminated.
struct Piece {
  const char* At;
  size_t Length;
  bool Is(const char* text) const {
    return strlen(text) == Length && memcmp(At, text, Length) == 0;
  }
};

// The pieces of [begin, end) between `separator`s, at most `most`; how many there are.
int Split(const char* begin, const char* end, char separator, Piece* pieces, int most) {
  int count = 0;
  const char* at = begin;
  while (count < most) {
    const char* next = static_cast<const char*>(memchr(at, separator, end - at));
    const char* stop = next != nullptr ? next : end;
    pieces[count++] = {at, static_cast<size_t>(stop - at)};
    if (next == nullptr) break;
    at = next + 1;
  }
  return count;
}

// True when the comma-separated list names `name`.
bool ListHas(Piece list, const char* name) {
  Piece items[32];
  int count = Split(list.At, list.At + list.Length, ',', items, 32);
  for (int i = 0; i < count; ++i) {
    if (items[i].Is(name)) return true;
  }
  return false;
}

// Calls `line` with each line of `text` until it returns true; whether one did.
template <typename Line>
bool AnyLine(const char* text, Line line) {
  for (const char* at = text; *at != '\0';) {
    const char* end = strchr(at, '\n');
    if (end == nullptr) end = at + strlen(at);
    if (line(at, end)) return true;
    at = *end == '\0' ? end : end + 1;
  }
  return false;
}

bool Copy(Piece piece, char* out, size_t size) {
  if (piece.Length >= size) return false;
  memcpy(out, piece.At, piece.Length);
  out[piece.Length] = '\0';
  return true;
}

// The file's text (cut at `size` - 1 bytes); false when it cannot be read.
bool ReadText(const char* path, char* text, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t length = 0;
  while (length + 1 < size) {
    ssize_t n = read(fd, text + length, size - 1 - length);
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  close(fd);
  text[length] = '\0';
  return true;
}

// The file `name` in `dir`; empty when it cannot be read.
const char* ReadIn(const char* dir, const char* name, char* text, size_t size) {
  char path[PATH_MAX];
  text[0] = '\0';
  if (std::snprintf(path, sizeof path, "%s/%s", dir, name) < static_cast<int>(sizeof path)) {
    ReadText(path, text, size);
  }
  return text;
}

// Room for the mount table of a machine with many mounts; a longer one is read in part.
char MountInfo[1 << 19];

}  // namespace

int CpusOfCpuMax(const char* text) {
  const char* c = text;
  long long quota = 0, period = 0;
  if (!ReadNumber(&c, &quota) || *c++ != ' ' || !ReadNumber(&c, &period) || !AtEnd(c)) return 0;
  return CpusOf(quota, period);
}

int CpusOfCfsQuota(const char* quota, const char* period) {
  long long q = 0, p = 0;
  if (!ReadNumber(&quota, &q) || !AtEnd(quota) || !ReadNumber(&period, &p) || !AtEnd(period)) {
    return 0;
  }
  return CpusOf(q, p);
}

bool FindCpuCgroup(const char* cgroups, const char* mountinfo, bool unified, char* dir, char* mount,
                   size_t size) {
  // "hierarchy:controllers:path"; the unified hierarchy is "0::path".
  Piece path{};
  bool in_cgroup = AnyLine(cgroups, [&](const char* begin, const char* end) {
    Piece fields[3];
    if (Split(begin, end, ':', fields, 3) != 3) return false;
    path = fields[2];
    return unified ? fields[0].Is("0") && fields[1].Length == 0 : ListHas(fields[1], "cpu");
  });
  if (!in_cgroup || path.Length == 0 || path.At[0] != '/') return false;
  // "id parent device root mount-point options [optional...] - type source super-options"
  Piece root{};
  bool mounted = AnyLine(mountinfo, [&](const char* begin, const char* end) {
    Piece fields[64];
    int count = Split(begin, end, ' ', fields, 64);
    int dash = 6;
    while (dash < count && !fields[dash].Is("-")) ++dash;
    if (dash + 3 >= count) return false;
    const Piece& type = fields[dash + 1];
    bool wanted =
        unified ? type.Is("cgroup2") : type.Is("cgroup") && ListHas(fields[dash + 3], "cpu");
    if (!wanted || !Copy(fields[4], mount, size)) return false;
    root = fields[3];
    return true;
  });
  if (!mounted) return false;
  // The part of the cgroup's path below what is mounted; a cgroup outside it (another
  // namespace's) is seen no deeper than the mount point.
  Piece below = path;
  if (!root.Is("/")) {
    bool inside = path.Length >= root.Length && memcmp(path.At, root.At, root.Length) == 0 &&
                  (path.Length == root.Length || path.At[root.Length] == '/');
    below = inside ? Piece{path.At + root.Length, path.Length - root.Length} : Piece{path.At, 0};
  }
  if (below.Length > 0 && below.At[below.Length - 1] == '/') --below.Length;
  size_t mount_length = strlen(mount);
  if (mount_length + below.Length >= size) return false;
  strcpy(dir, mount);
  memcpy(dir + mount_length, below.At, below.Length);
  dir[mount_length + below.Length] = '\0';
  return true;
}

int CgroupQuotaCpus(bool unified, const char* dir, const char* mount) {
  char path[PATH_MAX];
  if (strlen(dir) >= sizeof path) return 0;
  strcpy(path, dir);
  const size_t top = strlen(mount);
  int fewest = 0;
  for (;;) {
    char a[64], b[64];
    int cpus = unified ? CpusOfCpuMax(ReadIn(path, "cpu.max", a, sizeof a))
                       : CpusOfCfsQuota(ReadIn(path, "cpu.cfs_quota_us", a, sizeof a),
                                        ReadIn(path, "cpu.cfs_period_us", b, sizeof b));
    if (cpus > 0 && (fewest == 0 || cpus < fewest)) fewest = cpus;
    char* slash = strrchr(path, '/');
    if (slash == nullptr || static_cast<size_t>(slash - path) < top) return fewest;
    *slash = '\0';
  }
}

int UsableCpuCount() {
  cpu_set_t mask;
  int cpus = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
  if (cpus <= 0) cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (cpus <= 0) cpus = 1;
  char cgroups[4096];
  if (!ReadText("/proc/self/cgroup", cgroups, sizeof cgroups) ||
      !ReadText("/proc/self/mountinfo", MountInfo, sizeof MountInfo)) {
    return cpus;
  }
  for (bool unified : {true, false}) {
    char dir[PATH_MAX], mount[PATH_MAX];
    if (!FindCpuCgroup(cgroups, MountInfo, unified, dir, mount, sizeof dir)) continue;
    int quota = CgroupQuotaCpus(unified, dir, mount);
    if (quota > 0 && quota < cpus) cpus = quota;
  }
  return cpus;
}

}  // namespace pelgo
