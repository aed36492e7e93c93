// The threads of pelgo-headless as seen from outside: as many as the CPUs it may run on by
// default, and only the program's own thread takes the signals from outside (the search's
// workers block them), so a signal during a held save always runs its handler on the thread
// that saves.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "fault_util.h"

namespace pelgo_test {
namespace {

// The signals from outside that a thread must block unless it is the program's: the usual
// ones and the real-time ones (34..64; glibc keeps 32 and 33 for itself).
uint64_t FromOutsideBits() {
  uint64_t bits = 0;
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD}) {
    bits |= uint64_t{1} << (s - 1);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) bits |= uint64_t{1} << (s - 1);
  return bits;
}
// The signals the program acts on: its own thread must take them.
uint64_t HandledBits() {
  uint64_t bits = 0;
  for (int s : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGALRM}) bits |= uint64_t{1} << (s - 1);
  return bits;
}

struct ThreadMask {
  long tid;
  uint64_t blocked;
};

// Every thread of the process with its blocked signals, from /proc/PID/task/*/status.
std::vector<ThreadMask> ThreadMasks(pid_t pid) {
  std::vector<ThreadMask> masks;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::istringstream status(ReadFile(task.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) {
        masks.push_back(
            {std::stol(task.path().filename()), std::stoull(line.substr(7), nullptr, 16)});
      }
    }
  }
  return masks;
}

size_t ThreadCount(pid_t pid) {
  return ThreadMasks(pid).size();
}

class ThreadsTest : public FaultTest {};

constexpr const char* kOld = "old routes\r\n";

// What is wrong with a save's outcome, or nothing: the status, "pelgo.out" and no temporary.
std::string WrongOutcome(const ChildResult& result, const fs::path& dir, int status,
                         const std::string& out) {
  if (result.timed_out) return "timed out";
  if (result.status != status) return "status " + std::to_string(result.status) + ": " + result.err;
  const std::string found = ReadFile(dir / "pelgo.out");
  if (found != out) return found == kOld ? "not saved" : "pelgo.out is " + found;
  for (const std::string& name : ListDir(dir)) {
    if (name.rfind("pelgo.out.", 0) == 0) return "left " + name;
  }
  return "";
}

TEST_F(ThreadsTest, OnlyTheProgramThreadTakesSignalsDuringASearch) {
  // Sample route 4 runs far longer than the test; four threads whatever the machine.
  ChildOptions options;
  options.dir = dir_.path();
  options.args = {"PELGO_THREADS=4", PELGO_HEADLESS_BIN, "--keys", "4o", "--log", "log.jsonl"};
  RunningChild child = StartChild("/usr/bin/env", options);
  const pid_t pid = child.pid;
  ASSERT_TRUE(WaitUntil([&] {
    return ReadFile(dir_ / "log.jsonl").find("\"beep\"") != std::string::npos;
  })) << "the search did not start";
  // While a thread is being made, the C library blocks every signal of the thread making it for
  // a moment: the masks are read until they are as they should be, or the patience runs out.
  std::vector<ThreadMask> masks;
  auto masks_right = [&] {
    masks = ThreadMasks(pid);
    return masks.size() == 4 && std::all_of(masks.begin(), masks.end(), [&](const ThreadMask& m) {
             return m.tid == pid ? (m.blocked & HandledBits()) == 0
                                 : (m.blocked & FromOutsideBits()) == FromOutsideBits();
           });
  };
  WaitUntil(masks_right, 10000);  // a search of route 4 lasts far longer
  kill(pid, SIGTERM);
  ChildResult result = FinishChild(child);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::exists(dir_ / "pelgo.out")) << "the search stopped and the routes were saved";

  ASSERT_EQ(masks.size(), 4u);
  for (const ThreadMask& m : masks) {
    SCOPED_TRACE("thread " + std::to_string(m.tid));
    if (m.tid == pid) {
      EXPECT_EQ(m.blocked & HandledBits(), 0u) << std::hex << m.blocked;
    } else {
      EXPECT_EQ(m.blocked & FromOutsideBits(), FromOutsideBits()) << std::hex << m.blocked;
    }
  }
}

// The search's threads, counted from outside during a search of sample route 4, run as
// `prefix... pelgo-headless`.
size_t ThreadsOfASearch(const fs::path& dir, const std::vector<std::string>& prefix,
                        size_t expected) {
  std::vector<std::string> args(prefix.begin() + 1, prefix.end());
  args.insert(args.end(), {PELGO_HEADLESS_BIN, "--keys", "4o", "--log", "log.jsonl"});
  fs::remove(dir / "log.jsonl");
  RunningChild child = StartChild(prefix.front(), {dir, args});
  size_t threads = 0;
  bool searching =
      WaitUntil([&] { return ReadFile(dir / "log.jsonl").find("\"beep\"") != std::string::npos; });
  // Threads a run starts late would come soon after it has started: a wrong count waits.
  if (searching) WaitUntil([&] { return (threads = ThreadCount(child.pid)) == expected; }, 2000);
  kill(child.pid, SIGTERM);
  ChildResult result = FinishChild(child);
  EXPECT_TRUE(searching) << "the search did not start: " << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  return threads;
}

TEST_F(ThreadsTest, DefaultThreadsAreTheCpusTheProcessMayRunOn) {
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no taskset";
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  std::vector<int> mine;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) mine.push_back(cpu);
  }
  const std::string first = std::to_string(mine.front());
  const struct {
    const char* what;
    std::vector<std::string> prefix;
    size_t threads;
  } cases[] = {
      {"one CPU", {"/usr/bin/taskset", "-c", first, "/usr/bin/env", "-u", "PELGO_THREADS"}, 1},
      {"one CPU, PELGO_THREADS=3",
       {"/usr/bin/taskset", "-c", first, "/usr/bin/env", "PELGO_THREADS=3"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ThreadsOfASearch(dir_.path(), c.prefix, c.threads), c.threads);
  }
  if (mine.size() < 2) return;
  // Two CPUs give two threads, unless a CPU quota gives fewer: then as many as it gives to the
  // process on all of this one's CPUs, which is no more than two.
  SCOPED_TRACE("two CPUs");
  const std::vector<std::string> any = {"/usr/bin/env", "-u", "PELGO_THREADS"};
  const size_t all = ThreadsOfASearch(dir_.path(), any, std::min<size_t>(mine.size(), 64));
  const std::string two = first + "," + std::to_string(mine[1]);
  std::vector<std::string> pinned = {"/usr/bin/taskset", "-c", two};
  pinned.insert(pinned.end(), any.begin(), any.end());
  EXPECT_EQ(ThreadsOfASearch(dir_.path(), pinned, std::min<size_t>(all, 2)),
            std::min<size_t>(all, 2));
}

// How often each signal is sent during a held save.
constexpr int kSavesPerSignal = 200;
// Saves under way at once, each in a directory of its own.
constexpr int kSavesAtOnce = 4;

TEST_F(ThreadsTest, SignalDuringAHeldSaveAtTheDefaultThreadsHasOneOutcome) {
  if (!kHaveShim) GTEST_SKIP() << "built without the fault shim";
  const std::string saved = Saved();
  const struct {
    int signal;
    int status;
    bool saved;  // else the old file is as it was
  } cases[] = {
      {SIGUSR1, 128 + SIGUSR1, false},
      {SIGALRM, 128 + SIGALRM, false},
      {SIGTERM, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    std::mutex lock;
    std::vector<std::string> wrong;
    auto run_saves = [&](int count) {
      TempDir own;
      WriteFile(own / "pelgo.dat", dat_);
      WriteFile(own / "pelgo.in", in_);
      const fs::path gate = own / "gate";
      std::vector<std::string> args = WithShimFault("write", "pelgo.out.", 0, gate);
      const std::string program = args.front();
      args.erase(args.begin());
      args.insert(args.end(), {PELGO_HEADLESS_BIN, "--keys", kEditKeys});
      for (int i = 0; i < count; ++i) {
        WriteFile(own / "pelgo.out", kOld);
        fs::remove(gate);
        std::string what;
        if (mkfifo(gate.c_str(), 0600) != 0) what = "no gate";
        RunningChild child = StartChild(program, {own.path(), args});
        if (child.pid <= 0) what = "not started";
        // The save's first write waits at the gate until it has been opened and closed.
        int held = what.empty() ? OpenFifoWriter(gate) : -1;
        if (held < 0 && what.empty()) what = "the save did not reach the gate";
        if (child.pid > 0) kill(child.pid, c.signal);
        if (held >= 0) close(held);
        ChildResult result = FinishChild(child);
        if (what.empty()) what = WrongOutcome(result, own.path(), c.status, c.saved ? saved : kOld);
        if (what.empty()) continue;
        std::lock_guard<std::mutex> hold(lock);
        wrong.push_back("save " + std::to_string(i) + ": " + what);
      }
    };
    std::vector<std::thread> slots;
    for (int s = 0; s < kSavesAtOnce; ++s) {
      int count = kSavesPerSignal / kSavesAtOnce + (s < kSavesPerSignal % kSavesAtOnce ? 1 : 0);
      slots.emplace_back(run_saves, count);
    }
    for (std::thread& t : slots) t.join();
    EXPECT_EQ(wrong.size(), 0u) << "first: " << (wrong.empty() ? "" : wrong.front());
  }
}

}  // namespace
}  // namespace pelgo_test
