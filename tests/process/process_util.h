// Helpers for tests that run the real binaries as child processes in temporary directories.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pelgo_test {

namespace fs = std::filesystem;

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
class TempDir {
 public:
  // mkdtemp fills in the X's in place, so the template must be a writable array. If it fails,
  // path_ stays empty, and callers must test for that before using the directory.
  TempDir() {
    char name[] = "/tmp/pelgo-test-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time, while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A file that cannot be opened gives an empty string, the same as an empty file, so check
// existence separately where it matters.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Names in a directory, sorted.
inline std::vector<std::string> ListDir(const fs::path& dir) {
  std::vector<std::string> names;
  // Names only, not recursive; a missing directory throws. Iteration order is unspecified, hence
  // the sort.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct ChildOptions {
  fs::path dir;                   // working directory of the child
  std::vector<std::string> args;  // after the program name
  long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, -1 for none
  bool as_nobody = false;         // run as uid/gid 65534 through setpriv
  int timeout_ms = 20000;         // the child is killed after this
};

struct ChildResult {
  // A child killed by SIGKILL gives 128 + 9 = 137. It stays -1 when the pipes could not be made.
  int status = -1;  // exit status, or 128 + signal number
  bool timed_out = false;
  std::string out, err;
};

inline bool HaveSetpriv() {
  return access("/usr/bin/setpriv", X_OK) == 0;
}

// Runs program with the options, capturing standard output and standard error.
inline ChildResult RunChild(const std::string& program, const ChildOptions& options) {
  std::vector<std::string> argv;
  if (options.as_nobody) {
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  argv.push_back(program);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<char*> raw;
  // These pointers refer into argv's strings, so argv must not change from here until execv.
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  ChildResult result;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec drops the original pipe ends at execv; the copies dup2 makes on 1 and 2 do not
  // carry the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null_fd, STDIN_FILENO);
    // _exit skips the exit handlers and stdio buffers copied from the test process. Statuses 120,
    // 121 and 122 tell a failed chdir, setrlimit and execv apart.
    if (chdir(options.dir.c_str()) != 0) _exit(120);
    if (options.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
    }
    // No PATH search is made, and a relative program path is resolved from options.dir, since
    // chdir has already run.
    execv(raw[0], raw.data());
    _exit(122);
  }
  // While the parent holds a write end, the read end never reports end of file and the loop below
  // would run until the timeout.
  close(out_pipe[1]);
  close(err_pipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // Both pipes are drained together, so a child that fills one cannot block while the parent waits
  // on the other. The loop ends at end of file on both, not at the child's exit.
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // The wait is recomputed from the fixed deadline on each pass, so interruptions and output do
    // not extend it.
    if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores a negative descriptor, and the cleanup after the loop uses the same mark to
        // avoid closing it twice.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int wstatus = 0;
  // Reaps the child on the timeout path too, where the status becomes 137.
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace pelgo_test
