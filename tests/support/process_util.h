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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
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
  fs::path dir;                   // working directory of the child
  std::vector<std::string> args;  // after the program name
  long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, -1 for none
  bool as_nobody = false;         // run as uid/gid 65534 through setpriv
  int timeout_ms = 20000;         // the child is killed after this
};

struct ChildResult {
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
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  ChildResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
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
  return result;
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
