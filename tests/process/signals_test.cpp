// Signals from outside to pelgo-headless: SIGTERM and SIGHUP act like closing the window (a
// search stops and keeps its best order, the routes are saved), SIGINT like Ctrl-Break; a
// signal during the save lets it finish, and no temporary file is ever left behind but after
// SIGKILL. Each test holds the program at a point it can see (a FIFO the program opens, the
// shim's gate inside the save's first write, the log) before it sends the signal.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "fault_util.h"

namespace pelgo_test {
namespace {

constexpr int kBreakStatus = 255;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class SignalTest : public FaultTest {
 protected:
  RunningChild StartWith(const std::string& keys, std::vector<std::string> more = {},
                         ChildOptions options = {}) {
    more.insert(more.begin(), {"--keys", keys});
    options.dir = dir_.path();
    options.args = more;
    return StartChild(PELGO_HEADLESS_BIN, options);
  }

  ChildResult Finish(RunningChild& child) {
    ChildResult result = FinishChild(child);
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  // Ctrl-Break's end: "^C" and status 255, no routes written.
  void ExpectBreak(const ChildResult& result) {
    EXPECT_EQ(result.status, kBreakStatus) << result.err;
    EXPECT_EQ(result.out, "^C\r\n");
    EXPECT_FALSE(fs::exists(dir_ / "pelgo.out"));
  }
};

TEST_F(SignalTest, BreakDuringABlockedOpenEndsAsAtAKeyRead) {
  for (const char* file : {"pelgo.dat", "pelgo.in"}) {
    SCOPED_TRACE(file);
    fs::remove(dir_ / file);
    ASSERT_EQ(mkfifo((dir_ / file).c_str(), 0644), 0);
    RunningChild child = StartWith("");
    EXPECT_TRUE(WaitUntil([&] { return WaitsOpeningFifo(child.pid); }));
    kill(child.pid, SIGINT);
    ExpectBreak(Finish(child));
    fs::remove(dir_ / file);
    WriteFile(dir_ / file, file == std::string("pelgo.dat") ? dat_ : in_);
  }
}

TEST_F(SignalTest, QuitDuringABlockedOpenIsRetriedAndThenSavesAsLoaded) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(dir_ / "pelgo.out");
    fs::remove(dir_ / "pelgo.dat");
    ASSERT_EQ(mkfifo((dir_ / "pelgo.dat").c_str(), 0644), 0);
    RunningChild child = StartWith(kEditKeys);
    EXPECT_TRUE(WaitUntil([&] { return WaitsOpeningFifo(child.pid); }));
    kill(child.pid, signal);
    // The open goes on waiting: the map arrives once the signal has come.
    int fifo = OpenFifoWriter(dir_ / "pelgo.dat");
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, dat_.data(), dat_.size()), static_cast<ssize_t>(dat_.size()));
    close(fifo);
    ChildResult result = Finish(child);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), in_) << "the first key read is Escape";
  }
}

TEST_F(SignalTest, ClosedStandardOutputKeepsTheStatus) {
  const struct {
    const char* what;
    const char* keys;
    bool map;
    int status;
  } cases[] = {
      {"failure report", "", false, 2},
      {"break", "{break}", true, kBreakStatus},
      {"normal end", "", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "pelgo.dat");
    if (c.map) WriteFile(dir_ / "pelgo.dat", dat_);
    ChildOptions options;
    options.closed_stdout = true;
    RunningChild child = StartWith(c.keys, {}, options);
    EXPECT_EQ(Finish(child).status, c.status);
  }
}

TEST_F(SignalTest, SignalsAtAKeyReadInTheEditor) {
  // The third key read waits for its snapshot to be taken from a FIFO.
  ASSERT_TRUE(fs::create_directory(dir_ / "shots"));
  const std::string saved_after_two_keys = SavedAfter("2d");
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(dir_ / "pelgo.out");
    fs::remove(dir_ / "shots" / "key-0003.png");
    ASSERT_EQ(mkfifo((dir_ / "shots" / "key-0003.png").c_str(), 0644), 0);
    RunningChild child = StartWith("2d.d", {"--snapshots", "shots", "--log", "log.jsonl"});
    EXPECT_TRUE(WaitUntil([&] { return WaitsOpeningFifo(child.pid); }));
    kill(child.pid, signal);
    if (signal == SIGINT) {
      // The break ends the wait for the snapshot at once, and the program with it.
      ExpectBreak(Finish(child));
      continue;
    }
    EXPECT_FALSE(DrainFifo(dir_ / "shots" / "key-0003.png").empty());
    ChildResult result = Finish(child);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), saved_after_two_keys);
    std::vector<std::string> keys_and_exit;
    for (const std::string& line : Lines(ReadFile(dir_ / "log.jsonl"))) {
      if (line.find("\"snapshot\"") == std::string::npos) keys_and_exit.push_back(line);
    }
    EXPECT_EQ(keys_and_exit,
              (std::vector<std::string>{
                  "{\"event\":\"key\",\"code\":50}", "{\"event\":\"key\",\"code\":100}",
                  "{\"event\":\"key\",\"code\":27}", "{\"event\":\"exit\",\"status\":0}"}))
        << "the third key read is Escape";
  }
}

TEST_F(SignalTest, SignalsDuringASearch) {
  // The search of sample route 4 runs far longer than the test; it has found a second, shorter
  // order once the log shows a beep.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(dir_ / "pelgo.out");
    fs::remove(dir_ / "log.jsonl");
    RunningChild child = StartWith("4o", {"--log", "log.jsonl"});
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadFile(dir_ / "log.jsonl").find("\"beep\"") != std::string::npos; }));
    kill(child.pid, signal);
    ChildResult result = Finish(child);
    if (signal == SIGINT) {
      ExpectBreak(result);
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    Routes before = ParseRouteFile(in_), after = ParseRouteFile(ReadFile(dir_ / "pelgo.out"));
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(after[r], before[r]) << "route " << r;
    std::vector<int> sorted_before = before[4], sorted_after = after[4];
    std::sort(sorted_before.begin(), sorted_before.end());
    std::sort(sorted_after.begin(), sorted_after.end());
    EXPECT_EQ(sorted_after, sorted_before) << "route 4 holds the same addresses";
    MapPoints map = ParseMapFile(dat_);
    EXPECT_LT(PathLength(map, after[4]), PathLength(map, before[4]))
        << "the best order found is kept";
  }
}

TEST_F(SignalTest, SignalDuringTheSaveLetsItFinishOrLeavesNothing) {
  if (!kHaveShim) GTEST_SKIP() << "built without the fault shim";
  const fs::path gate = dir_ / "gate";
  const struct {
    int signal;
    int status;
    bool saved;  // else the old file is as it was
  } cases[] = {
      {SIGTERM, 0, true},
      {SIGHUP, 0, true},
      {SIGINT, 0, true},
      {SIGPIPE, 0, true},
      {SIGUSR1, 128 + SIGUSR1, false},
      {SIGALRM, 128 + SIGALRM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    WriteFile(dir_ / "pelgo.out", "old routes\r\n");
    fs::remove(gate);
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    // The save's first write waits at the gate.
    RunningChild child = Start(WithShimFault("write", "pelgo.out.", 0, gate));
    int held = OpenFifoWriter(gate);
    ASSERT_GE(held, 0);
    EXPECT_EQ(Temporaries().size(), 1u) << "the save is under way";
    kill(child.pid, c.signal);
    close(held);
    ChildResult result = Finish(child);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), c.saved ? Saved() : "old routes\r\n");
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  }
}

TEST_F(SignalTest, SaveAfterAKilledSaveIsStillCorrect) {
  if (!kHaveShim) GTEST_SKIP() << "built without the fault shim";
  const fs::path gate = dir_ / "gate";
  WriteFile(dir_ / "pelgo.out", "old routes\r\n");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  RunningChild child = Start(WithShimFault("write", "pelgo.out.", 0, gate));
  int held = OpenFifoWriter(gate);
  ASSERT_GE(held, 0);
  kill(child.pid, SIGKILL);
  EXPECT_EQ(Finish(child).status, 128 + SIGKILL);
  close(held);
  std::vector<std::string> leftover = Temporaries();
  ASSERT_EQ(leftover.size(), 1u) << "a killed save leaves its temporary";
  EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), "old routes\r\n");

  ChildResult result = Run({});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), Saved());
  EXPECT_EQ(Temporaries(), leftover) << "another run's temporary is not touched";
}

}  // namespace
}  // namespace pelgo_test
