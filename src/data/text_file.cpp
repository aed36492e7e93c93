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

namespace pelgo {

namespace {

void FailFromErrno() {
  SetIoFailure(FailureNumberFromErrno(errno));
}

void Refill(TextFile& f) {
  f.BufferPos = 0;
  f.BufferEnd = 0;
  ssize_t n;
  do {
    n = read(f.Fd, f.Buffer, kTextBufferSize);
  } while (n < 0 && errno == EINTR);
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
  ssize_t n;
  do {
    n = write(f.Fd, f.Buffer, static_cast<size_t>(f.BufferPos));
  } while (n < 0 && errno == EINTR);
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

// Makes a rename into the directory of `name` durable. The new file is already in place, so
// this is best effort: a failure here leaves the complete new file, not a damaged one.
void SyncDirectoryOf(const char* name) {
  char dir[64] = ".";
  const char* slash = strrchr(name, '/');
  if (slash != nullptr) {
    size_t length = static_cast<size_t>(slash - name);
    if (length == 0) length = 1;  // "/name": the root directory
    if (length >= sizeof dir) return;
    memcpy(dir, name, length);
    dir[length] = '\0';
  }
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A writer whose operation failed: report errno and abandon it.
void FailWriter(TextFile& f) {
  FailFromErrno();
  DiscardFile(f);
}

}  // namespace

void OpenForReading(TextFile& f, const char* name) {
  f = TextFile{};
  f.Name = name;
  if (IoResult != 0) return;
  f.Fd = open(name, O_RDONLY | O_CLOEXEC);
  if (f.Fd < 0) FailFromErrno();
}

void CreateForWriting(TextFile& f, const char* name) {
  f = TextFile{};
  f.Name = name;
  f.Writing = true;
  if (IoResult != 0) return;
  // A file-size limit must show up as a failed write (EFBIG), not end the process.
  signal(SIGXFSZ, SIG_IGN);

  // rename() would replace a file the user may not write; refuse it, as creating it in place would.
  mode_t mode;
  struct stat existing;
  if (stat(name, &existing) == 0) {
    if (access(name, W_OK) != 0) {
      FailFromErrno();
      return;
    }
    mode = existing.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  } else {
    FailFromErrno();
    return;
  }

  int length = snprintf(f.TempName, sizeof f.TempName, "%s.XXXXXX", name);
  if (length < 0 || length >= static_cast<int>(sizeof f.TempName)) {
    f.TempName[0] = '\0';
    SetIoFailure(ENAMETOOLONG);
    return;
  }
  f.Fd = mkostemp(f.TempName, O_CLOEXEC);
  if (f.Fd < 0) {
    f.TempName[0] = '\0';
    FailFromErrno();
    return;
  }
  if (fchmod(f.Fd, mode) != 0) FailWriter(f);
}

void DiscardFile(TextFile& f) {
  if (f.Fd >= 0) close(f.Fd);
  f.Fd = -1;
  if (f.Writing && f.TempName[0] != '\0') unlink(f.TempName);
  f.TempName[0] = '\0';
  f.BufferPos = 0;
}

void CloseFile(TextFile& f) {
  if (f.Fd < 0) return;
  if (!f.Writing) {
    if (close(f.Fd) != 0) FailFromErrno();
    f.Fd = -1;
    return;
  }
  if (IoResult != 0) {
    DiscardFile(f);
    return;
  }
  Flush(f);
  if (f.Fd < 0) return;
  if (fsync(f.Fd) != 0) {
    FailWriter(f);
    return;
  }
  int fd = f.Fd;
  f.Fd = -1;
  if (close(fd) != 0 || rename(f.TempName, f.Name) != 0) {
    FailWriter(f);
    return;
  }
  f.TempName[0] = '\0';
  SyncDirectoryOf(f.Name);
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
