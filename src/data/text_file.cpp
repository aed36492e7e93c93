// The text-file layer: POSIX descriptors, a 128-byte buffer and the atomic save.
#include "data/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/signals.h"

namespace pelgo {

namespace {

void FailFromErrno() {
  SetIoFailure(FailureNumberFromErrno(errno));
}

// A reader's call is about to block, or a signal interrupted it: after a break the program ends
// as at a key read (nothing has been written yet); after any other signal the call is made again.
void EndIfBreak() {
  if (BreakNoted()) EndWithBreak();
}

// A writer's call, made again whenever a signal interrupts it: once begun, a save is finished.
template <typename Call>
auto UntilNotInterrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

void Refill(TextFile& f) {
  f.BufferPos = 0;
  f.BufferEnd = 0;
  ssize_t n;
  for (;;) {
    n = read(f.Fd, f.Buffer, kTextBufferSize);
    if (n >= 0 || errno != EINTR) break;
    EndIfBreak();
  }
  if (n < 0) FailFromErrno();
  if (n <= 0) {
    f.AtEof = true;
    return;
  }
  f.BufferEnd = static_cast<int>(n);
}

// Writes out the buffer; a failure abandons the file at once, so no temporary is left behind
// whatever ends the program next.
void Flush(TextFile& f) {
  if (f.BufferPos == 0) return;
  ssize_t n =
      UntilNotInterrupted([&f] { return write(f.Fd, f.Buffer, static_cast<size_t>(f.BufferPos)); });
  int failure = 0;
  if (n < 0) {
    failure = FailureNumberFromErrno(errno);
  } else if (n != f.BufferPos) {
    failure = kDiskFull;
  }
  f.BufferPos = 0;
  if (failure != 0) {
    SetIoFailure(failure);
    DiscardFile(f);
  }
}

// fsync; a file system that cannot sync a file (EINVAL, ENOTSUP) counts as synced, as there is
// nothing more it could make durable.
bool SyncFile(int fd) {
  if (UntilNotInterrupted([fd] { return fsync(fd); }) == 0) return true;
#if ENOTSUP != EOPNOTSUPP
  if (errno == EOPNOTSUPP) return true;
#endif
  return errno == EINVAL || errno == ENOTSUP;
}

// The directory part of `name` ("." when it has none) into dir; false when it does not fit.
bool DirectoryOf(const char* name, char (&dir)[PATH_MAX]) {
  const char* slash = strrchr(name, '/');
  if (slash == nullptr) {
    strcpy(dir, ".");
    return true;
  }
  size_t length = static_cast<size_t>(slash - name);
  if (length == 0) length = 1;  // "/name": the root directory
  if (length >= sizeof dir) return false;
  memcpy(dir, name, length);
  dir[length] = '\0';
  return true;
}

// A writer whose operation failed: report errno and abandon it.
void FailWriter(TextFile& f) {
  FailFromErrno();
  DiscardFile(f);
}

// The new file takes the old one's permission bits (no set-id or sticky bits) and, where the
// program may, its owner, else its group; a new name gets the usual mode under the umask. An
// owner the program may not give is not a failure: the file is still the user's to write.
void TakeOwnerAndMode(TextFile& f, const struct stat* old) {
  mode_t mode;
  if (old != nullptr) {
    mode = old->st_mode & 0777;
    struct stat now;
    if (fstat(f.Fd, &now) == 0 && (now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
        fchown(f.Fd, old->st_uid, old->st_gid) != 0 && now.st_gid != old->st_gid) {
      int ignored = fchown(f.Fd, static_cast<uid_t>(-1), old->st_gid);
      (void)ignored;
    }
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (UntilNotInterrupted([&f, mode] { return fchmod(f.Fd, mode); }) != 0) FailWriter(f);
}

// No new file can be made beside `old`, as the directory may not be written, but the old
// regular file may be: it is emptied and written in place, as a plain create would.
void OpenInPlace(TextFile& f, const struct stat& old) {
  // No following a link, no waiting on a FIFO: only the file looked at may be emptied.
  int fd = UntilNotInterrupted(
      [&f] { return open(f.Name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    FailFromErrno();
    return;
  }
  struct stat now;
  if (fstat(fd, &now) != 0 || now.st_dev != old.st_dev || now.st_ino != old.st_ino) {
    close(fd);
    SetIoFailure(kAccessDenied);
    return;
  }
  f.Fd = fd;
  f.InPlace = true;
  if (UntilNotInterrupted([fd] { return ftruncate(fd, 0); }) != 0) FailWriter(f);
}

// A writer for f.Name, which is set: a temporary beside it, or with may_write_in_place the file
// itself when only that may be written.
void CreateBeside(TextFile& f, bool may_write_in_place) {
  const char* name = f.Name;
  f.Writing = true;
  if (IoResult != 0) return;
  // A file-size limit must show up as a failed write (EFBIG), not end the process.
  signal(SIGXFSZ, SIG_IGN);

  // The rename replaces the name itself, whatever it is; only a regular file passes on its mode
  // and owner. A name the user may not write is refused, as creating it in place would be.
  struct stat old;
  bool old_regular = false;
  if (lstat(name, &old) == 0) {
    old_regular = S_ISREG(old.st_mode);
    if (access(name, W_OK) != 0 && errno != ENOENT) {  // ENOENT: a link to nothing
      FailFromErrno();
      return;
    }
  } else if (errno != ENOENT) {
    FailFromErrno();
    return;
  }

  int length = snprintf(f.TempName, sizeof f.TempName, "%s.XXXXXX", name);
  if (length < 0 || length >= static_cast<int>(sizeof f.TempName)) {
    f.TempName[0] = '\0';
    SetIoFailure(ENAMETOOLONG);
    return;
  }
  f.Fd = CreateHeldTemporaryFile(f.TempName);
  if (f.Fd < 0) {
    f.TempName[0] = '\0';
    if (errno == EACCES && old_regular && may_write_in_place) {
      OpenInPlace(f, old);
    } else {
      FailFromErrno();
    }
    return;
  }
  TakeOwnerAndMode(f, old_regular ? &old : nullptr);
}

// Where an output's links end, into f.Target. False when the name is to be written as it
// stands: a link through /proc names a descriptor (/dev/stdout), not a file to replace.
bool FollowLinks(TextFile& f, const char* name) {
  if (strlen(name) >= sizeof f.Target) {
    SetIoFailure(ENAMETOOLONG);
    return false;
  }
  strcpy(f.Target, name);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(f.Target, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char link[PATH_MAX];
    ssize_t n = readlink(f.Target, link, sizeof link - 1);
    if (n < 0) return true;
    link[n] = '\0';
    if (strncmp(link, "/proc/", 6) == 0) return false;
    char next[PATH_MAX];
    if (link[0] == '/') {
      strcpy(next, link);
    } else {
      char dir[PATH_MAX];
      if (!DirectoryOf(f.Target, dir) ||
          snprintf(next, sizeof next, "%s/%s", dir, link) >= static_cast<int>(sizeof next)) {
        SetIoFailure(ENAMETOOLONG);
        return false;
      }
    }
    strcpy(f.Target, next);
  }
  SetIoFailure(ELOOP);
  return false;
}

// Opens a device, a FIFO or a socket (or a descriptor's link) for writing as it stands. A FIFO
// waits for its reader; a signal noted meanwhile ends the wait as a failure.
void OpenAsItStands(TextFile& f) {
  int fd;
  for (;;) {
    fd = open(f.Name, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR || SignalsNoted() != 0) break;
  }
  if (fd < 0) {
    FailFromErrno();
    return;
  }
  f.Fd = fd;
  f.InPlace = true;
}

}  // namespace

void OpenForReading(TextFile& f, const char* name) {
  f = TextFile{};
  f.Name = name;
  if (IoResult != 0) return;
  for (;;) {
    EndIfBreak();  // the open may block (a FIFO), and the break would wait with it
    f.Fd = open(name, O_RDONLY | O_CLOEXEC);
    if (f.Fd >= 0 || errno != EINTR) break;
  }
  if (f.Fd < 0) FailFromErrno();
}

void CreateForWriting(TextFile& f, const char* name) {
  f = TextFile{};
  f.Name = name;
  CreateBeside(f, true);
}

void CreateTemporaryFor(TextFile& f, const char* name) {
  f = TextFile{};
  f.Name = name;
  f.Deferred = true;
  CreateBeside(f, false);
}

void CreateOutputFile(TextFile& f, const char* name) {
  f = TextFile{};
  f.Name = name;
  f.Writing = true;
  if (IoResult != 0) return;
  signal(SIGXFSZ, SIG_IGN);
  bool replaceable = FollowLinks(f, name);
  if (IoResult != 0) return;
  struct stat st;
  if (replaceable) {
    f.Name = f.Target;
    if (lstat(f.Target, &st) != 0 || S_ISREG(st.st_mode)) {
      CreateBeside(f, true);
      return;
    }
  } else if (stat(name, &st) != 0) {
    FailFromErrno();
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    SetIoFailure(EISDIR);
    return;
  }
  OpenAsItStands(f);
}

bool OutputReplacesAFile(const char* name) {
  TextFile f;
  int before = IoResult;
  IoResult = 0;
  bool replaceable = FollowLinks(f, name);
  IoResult = before;
  struct stat st;
  return replaceable && lstat(f.Target, &st) == 0 && S_ISREG(st.st_mode);
}

void DiscardFile(TextFile& f) {
  if (f.Fd >= 0) close(f.Fd);
  f.Fd = -1;
  if (f.Writing && f.TempName[0] != '\0') {
    unlink(f.TempName);
    ReleaseTemporaryFile(f.TempName);
  }
  f.TempName[0] = '\0';
  f.BufferPos = 0;
}

void CloseFile(TextFile& f) {
  if (f.Fd < 0) return;
  if (!f.Writing) {
    // EINTR: Linux has closed the descriptor all the same.
    if (close(f.Fd) != 0 && errno != EINTR) FailFromErrno();
    f.Fd = -1;
    return;
  }
  if (IoResult != 0) {
    DiscardFile(f);
    return;
  }
  Flush(f);
  if (f.Fd < 0) return;
  if (!SyncFile(f.Fd)) {
    FailWriter(f);
    return;
  }
  int fd = f.Fd;
  f.Fd = -1;
  if (close(fd) != 0 && errno != EINTR) {
    FailWriter(f);
    return;
  }
  if (f.InPlace || f.Deferred) return;
  PlaceFile(f);
  if (IoResult != 0) {
    DiscardFile(f);
    return;
  }
  // Best effort: the complete new file is in place whatever the sync says.
  SyncDirectoryOf(f.Name);
}

void PlaceFile(TextFile& f) {
  if (IoResult != 0 || f.TempName[0] == '\0') return;
  if (UntilNotInterrupted([&f] { return rename(f.TempName, f.Name); }) != 0) {
    FailFromErrno();
    return;
  }
  ReleaseTemporaryFile(f.TempName);
  f.TempName[0] = '\0';
}

bool SyncDirectoryOf(const char* name) {
  char dir[PATH_MAX];
  if (!DirectoryOf(name, dir)) return false;
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = SyncFile(fd);
  close(fd);
  return synced;
}

int PeekChar(TextFile& f) {
  if (IoResult != 0 || f.Fd < 0 || f.Writing) return -1;
  if (f.BufferPos == f.BufferEnd) {
    if (f.AtEof) return -1;
    Refill(f);
    if (f.BufferEnd == 0) return -1;
  }
  return f.Buffer[f.BufferPos];
}

void AdvanceChar(TextFile& f) {
  if (PeekChar(f) >= 0) ++f.BufferPos;
}

void WriteBytes(TextFile& f, const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (IoResult != 0 || f.Fd < 0 || !f.Writing) return;
    f.Buffer[f.BufferPos++] = static_cast<uint8_t>(bytes[i]);
    if (f.BufferPos == kTextBufferSize) Flush(f);
  }
}

void DescribeFileFailure(const TextFile& f, const char* operation) {
  DescribeIoFailure("%s: cannot %s: %s", f.Name != nullptr ? f.Name : "", operation,
                    FailureReason(IoResult));
}

}  // namespace pelgo
