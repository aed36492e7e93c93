// Helpers for tests that run the real binaries as child processes in temporary directories, and
// read what they leave: files, route and map files, the failure report.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace pelgo_test {

namespace fs = std::filesystem;

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/pelgo-test-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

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
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The routes of a route file, 1..4, read the plain way: numbers in order, a count then that
// many addresses; a file that ends early gives shorter routes.
using Routes = std::array<std::vector<int>, 5>;

inline Routes ParseRouteFile(const std::string& text) {
  std::istringstream in(text);
  std::vector<long> n;
  for (long value; in >> value;) n.push_back(value);
  Routes routes;
  size_t at = 0;
  for (int r = 1; r <= 4 && at < n.size(); ++r) {
    long count = n[at++];
    for (long j = 0; j < count && at < n.size(); ++j) {
      routes[r].push_back(static_cast<int>(n[at++]));
    }
  }
  return routes;
}

// A route file as the program writes it.
inline std::string FormatRouteFile(const Routes& routes) {
  std::string out;
  for (int r = 1; r <= 4; ++r) {
    out += std::to_string(routes[r].size()) + "\r\n";
    for (int p : routes[r]) out += std::to_string(p) + "\r\n";
  }
  return out;
}

// The points of a map file with one record a line, read the plain way: "index x y", then the
// rest of the line, the name.
struct MapPoint {
  int x = 0, y = 0;
  std::string name;
};
using MapPoints = std::array<MapPoint, 121>;

inline MapPoints ParseMapFile(const std::string& text) {
  MapPoints points;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    int index, x, y;
    if (!(fields >> index >> x >> y) || index < 0 || index > 120) continue;
    std::string name;
    std::getline(fields >> std::ws, name);
    points[static_cast<size_t>(index)] = {x, y, name};
  }
  return points;
}

// Open path from the depot through `route`, with city-block legs.
inline int PathLength(const MapPoints& map, const std::vector<int>& route) {
  int length = 0;
  MapPoint last = map[0];
  for (int p : route) {
    const MapPoint& at = map[static_cast<size_t>(p)];
    length += std::abs(at.x - last.x) + std::abs(at.y - last.y);
    last = at;
  }
  return length;
}

struct ChildOptions {
  fs::path dir;                       // working directory of the child
  std::vector<std::string> args;      // after the program name
  long file_size_limit = -1;          // RLIMIT_FSIZE in bytes, -1 for none
  bool as_nobody = false;             // run as uid/gid 65534 through setpriv
  int timeout_ms = 120000;            // the child is killed after this (a generous deadline)
  std::string nobody_groups = {};     // with as_nobody: supplementary groups ("100,200"), else none
  int umask = -1;                     // the child's umask, -1 for the test's own
  bool closed_stdout = false;         // standard output is a pipe nobody reads (writes get EPIPE)
  std::vector<std::string> env = {};  // NAME=value settings added to the child's environment
  fs::path stdout_to = {};            // standard output opened on this file (/dev/full) instead
};

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal number
  bool timed_out = false;
  std::string out, err;
};

inline bool HaveSetpriv() {
  return access("/usr/bin/setpriv", X_OK) == 0;
}

// A child started by StartChild: its id and the read ends of its output pipes.
struct RunningChild {
  pid_t pid = -1;
  int out_fd = -1, err_fd = -1;
  std::chrono::steady_clock::time_point deadline;
};

// Starts program with the options; FinishChild collects its output and status.
inline RunningChild StartChild(const std::string& program, const ChildOptions& options) {
  std::vector<std::string> argv;
  if (options.as_nobody) {
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
            options.nobody_groups.empty() ? "--clear-groups" : "--groups=" + options.nobody_groups};
  }
  argv.push_back(program);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  RunningChild child;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return child;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    int unread[2];
    if (options.closed_stdout) {
      if (pipe2(unread, O_CLOEXEC) != 0) _exit(123);
      close(unread[0]);
      dup2(unread[1], STDOUT_FILENO);
    }
    if (!options.stdout_to.empty()) {
      int fd = open(options.stdout_to.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) _exit(124);
      dup2(fd, STDOUT_FILENO);
    }
    for (const std::string& setting : options.env) putenv(const_cast<char*>(setting.c_str()));
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    close(out_pipe[0]);
    close(err_pipe[0]);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null_fd, STDIN_FILENO);
    if (chdir(options.dir.c_str()) != 0) _exit(120);
    if (options.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
    }
    execv(raw[0], raw.data());
    _exit(122);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  child.pid = pid;
  child.out_fd = out_pipe[0];
  child.err_fd = err_pipe[0];
  child.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
  return child;
}

// Collects the child's output until it closes both pipes, and its status.
inline ChildResult FinishChild(RunningChild& child) {
  ChildResult result;
  if (child.pid < 0) return result;
  pid_t pid = child.pid;
  auto deadline = child.deadline;
  pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  child.pid = -1;
  return result;
}

// Runs program with the options, capturing standard output and standard error.
inline ChildResult RunChild(const std::string& program, const ChildOptions& options) {
  RunningChild child = StartChild(program, options);
  return FinishChild(child);
}

// How long a test waits for what it needs before it gives up: only a fault takes this long, so
// a loaded or slow machine has room.
constexpr int kPatienceMs = 60000;

// Asks ready() every millisecond until it says yes (true) or timeout_ms have passed (false).
template <typename Ready>
bool WaitUntil(Ready ready, int timeout_ms = kPatienceMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(1000);
  }
  return true;
}

// True while the process waits in the open of a FIFO for the other end (the kernel's wait
// shows in /proc; where it hides its name, a sleep in an open counts, or any sleep where the
// call is hidden too).
inline bool WaitsOpeningFifo(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::string wchan = ReadFile(proc + "/wchan");
  if (wchan == "wait_for_partner") return true;
  if (!wchan.empty() && wchan != "0") return false;
  std::string stat = ReadFile(proc + "/stat");
  size_t end = stat.rfind(')');
  if (end == std::string::npos || stat.compare(end, 4, ") S ") != 0) return false;
  std::string call = ReadFile(proc + "/syscall");
  if (call.empty()) return true;
  long number = std::strtol(call.c_str(), nullptr, 10);
#ifdef SYS_open
  if (number == SYS_open) return true;
#endif
  return number == SYS_openat;
}

// Opens the FIFO for writing as soon as a reader has it open; -1 after timeout_ms.
inline int OpenFifoWriter(const fs::path& path, int timeout_ms = kPatienceMs) {
  int fd = -1;
  WaitUntil(
      [&] {
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 || errno != ENXIO;
      },
      timeout_ms);
  return fd;
}

// Reads the FIFO until its writer has come and closed it again; what it wrote, or nothing after
// timeout_ms.
inline std::string DrainFifo(const fs::path& path, int timeout_ms = kPatienceMs) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return bytes;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd p{fd, POLLIN, 0};
    // Linux reports a hang-up only once a writer has been there and gone.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 && (p.revents & POLLHUP) != 0) {
      break;
    }
  }
  close(fd);
  return bytes;
}

// Expects the failure report alone on standard output ("Runtime error NNN at XXXX:XXXX.",
// CR LF), the failure number as exit status, and the line `err` on standard error; returns the
// report.
inline std::string ExpectReport(const ChildResult& result, int failure, const std::string& err) {
  static const std::regex report("Runtime error (\\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
  std::smatch match;
  EXPECT_TRUE(std::regex_match(result.out, match, report))
      << "stdout: " << result.out << "\nstderr: " << result.err;
  if (match.size() == 2) {
    EXPECT_EQ(std::stoi(match[1]), failure);
  }
  EXPECT_EQ(result.status, failure) << result.err;
  EXPECT_EQ(result.err, err + "\n");
  return result.out;
}

}  // namespace pelgo_test
