/*
 * Replaces a set of files in two passes: the bytes of each go to a temporary beside its target and
 * are synchronised, and then the temporaries are renamed over the targets in the order given. A
 * failure in the first pass touches no target. The temporaries sit in the target's directory
 * because rename cannot cross file systems. The other functions test, join and number paths for
 * the callers.
 */
#include "tools/file_output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelgo_data {

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link also counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::string InDir(const std::string& dir, const char* name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string BackupName(const std::string& path) {
  for (int n = 1;; ++n) {
    std::string candidate = path + "." + std::to_string(n);
    if (!FileExists(candidate)) return candidate;
  }
}

bool WriteFilesAtomically(const std::vector<OutputFile>& files, std::string& error) {
  std::vector<std::string> temps;
  auto fail = [&](const std::string& path, int err) {
    error = path + ": " + strerror(err);
    for (const std::string& t : temps) unlink(t.c_str());
    return false;
  };
  // The mask can only be read by setting it, so it is put back at once. mkostemp creates files as
  // 0600; with mask 022 they become 0644.
  mode_t mask = umask(0);
  umask(mask);
  for (const OutputFile& f : files) {
    std::string temp = f.Path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(f.Path, errno);
    temps.push_back(temp);
    bool ok = fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, f.Bytes) && fsync(fd) == 0;
    // Saved before close, which may change errno.
    int err = errno;
    if (close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) return fail(f.Path, err);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (rename(temps[i].c_str(), files[i].Path.c_str()) != 0) {
      int err = errno;
      // Temporaries already renamed are dropped from the list, so fail unlinks just the rest.
      temps.erase(temps.begin(), temps.begin() + static_cast<long>(i));
      return fail(files[i].Path, err);
    }
  }
  return true;
}

}  // namespace pelgo_data
