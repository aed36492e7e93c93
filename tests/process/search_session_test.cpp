// Optimiser runs typed into the scripted runner: the beeps and their step counts, the saved
// routes, stopping a run with a key at a given step, and what the screen shows around a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "png_file.h"
#include "process_util.h"

namespace pelgo_test {
namespace {

MapPoints Map;

int PathLength(const std::vector<int>& route) {
  return pelgo_test::PathLength(Map, route);
}

bool SameAddresses(std::vector<int> a, std::vector<int> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// The log as (event, value) pairs: key code, beep steps, exit status; snapshots are left out.
struct Event {
  std::string kind;
  long value;
  bool operator==(const Event&) const = default;
};

std::vector<Event> ParseLog(const std::string& text) {
  std::vector<Event> events;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    for (auto [kind, field] :
         {std::pair{"key", "\"code\":"}, {"beep", "\"steps\":"}, {"exit", "\"status\":"}}) {
      if (line.find(std::string("\"event\":\"") + kind + "\"") == std::string::npos) continue;
      size_t at = line.find(field);
      events.push_back(
          {kind, at == std::string::npos ? -1 : std::atol(line.c_str() + at + std::strlen(field))});
    }
  }
  return events;
}

std::vector<long> BeepSteps(const std::vector<Event>& events) {
  std::vector<long> steps;
  for (const Event& e : events) {
    if (e.kind == "beep") steps.push_back(e.value);
  }
  return steps;
}

// The status field, (520, 470)-(639, 479), of a snapshot as RGB values.
std::vector<uint32_t> StatusField(const fs::path& png) {
  Png shot = ReadPng(png);
  if (!shot.ok || shot.width != 640 || shot.height != 480) return {};
  std::vector<uint32_t> field;
  for (int y = 470; y < 480; ++y) {
    for (int x = 520; x < 640; ++x) field.push_back(shot.Rgb(x, y));
  }
  return field;
}

// Where a colour stands in the field: the route lines may cross it, the text is on top.
std::vector<bool> Mask(const std::vector<uint32_t>& pixels, uint32_t colour) {
  std::vector<bool> mask;
  for (uint32_t p : pixels) mask.push_back(p == colour);
  return mask;
}

size_t CountColour(const std::vector<uint32_t>& pixels, uint32_t colour) {
  return static_cast<size_t>(std::count(pixels.begin(), pixels.end(), colour));
}

constexpr uint32_t kYellow = 0xFFFF55, kLightBlue = 0x5555FF;
constexpr long kStopKey = '@';  // moves the cursor's address to route 2 if the editor gets it

struct Session {
  ChildResult run;
  std::vector<Event> log;
  Routes out;
};

class SearchSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string map = ReadFile(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.dat");
    WriteFile(dir_ / "pelgo.dat", map);
    Map = ParseMapFile(map);
    routes_in_ = ReadFile(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.in");
    WriteFile(dir_ / "pelgo.in", routes_in_);
    start_ = ParseRouteFile(routes_in_);
  }

  // Runs the scripted runner with the keys, and VAR=value settings added to its environment.
  Session Run(const std::string& keys, bool snapshots = false,
              const std::vector<std::string>& env = {}) {
    fs::remove(dir_ / "pelgo.out");
    fs::remove_all(dir_ / "shots");
    std::vector<std::string> args = {"--keys", keys, "--log", (dir_ / "log.jsonl").string()};
    if (snapshots) args.insert(args.end(), {"--snapshots", (dir_ / "shots").string()});
    std::string program = PELGO_HEADLESS_BIN;
    if (!env.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), env.begin(), env.end());
      program = "/usr/bin/env";
    }
    Session s;
    s.run = RunChild(program, {dir_.path(), args, -1, false, 120000});
    s.log = ParseLog(ReadFile(dir_ / "log.jsonl"));
    s.out = ParseRouteFile(ReadFile(dir_ / "pelgo.out"));
    return s;
  }

  // Route r holds the same addresses in an order no longer than at the start; the rest as
  // loaded.
  void ExpectReordered(const Session& s, int r) {
    ASSERT_EQ(s.run.status, 0) << s.run.out << s.run.err;
    EXPECT_TRUE(SameAddresses(s.out[r], start_[r])) << "route " << r << " is not a permutation";
    EXPECT_LE(PathLength(s.out[r]), PathLength(start_[r]));
    for (int other = 1; other <= 4; ++other) {
      if (other != r) {
        EXPECT_EQ(s.out[other], start_[other]) << "route " << other;
      }
    }
  }

  // Runs "o" on route 1 to the end; its closing beep gives the step count of the run.
  Session FullRun() {
    Session s = Run("o");
    std::vector<long> beeps = BeepSteps(s.log);
    EXPECT_FALSE(beeps.empty());
    return s;
  }

  TempDir dir_;
  std::string routes_in_;
  Routes start_;
};

TEST_F(SearchSession, FullRunOnRouteOneSavesAShorterOrderAndEndsWithItsStepCount) {
  Session full = FullRun();
  ExpectReordered(full, 1);
  EXPECT_LT(PathLength(full.out[1]), PathLength(start_[1]));
  ASSERT_GE(full.log.size(), 4u);
  EXPECT_EQ(full.log.front(), (Event{"key", 'o'}));
  EXPECT_EQ((std::vector<Event>(full.log.end() - 2, full.log.end())),
            (std::vector<Event>{{"key", 27}, {"exit", 0}}));
  std::vector<long> beeps = BeepSteps(full.log);
  EXPECT_EQ(full.log.size(), beeps.size() + 3) << "only beeps between the two keys";
  EXPECT_TRUE(std::is_sorted(beeps.begin(), beeps.end()));
  EXPECT_EQ(std::adjacent_find(beeps.begin(), beeps.end()), beeps.end()) << "two beeps at a step";
  const long steps = beeps.back();

  // A key arriving at the run's last step is seen by it and dropped when it closes; one
  // step later it comes after the run, and the editor applies it.
  Session at_end = Run("o{step=" + std::to_string(steps) + "}@");
  ExpectReordered(at_end, 1);
  EXPECT_EQ(BeepSteps(at_end.log), beeps);
  Session after_end = Run("o{step=" + std::to_string(steps + 1) + "}@");
  ASSERT_EQ(after_end.run.status, 0);
  EXPECT_EQ(BeepSteps(after_end.log), beeps);
  ASSERT_FALSE(full.out[1].empty());
  EXPECT_EQ(after_end.out[2].back(), full.out[1].front())
      << "the editor did not apply a key that came after the run";
}

TEST_F(SearchSession, EveryBeepBeforeTheLastMarksARecordedShorterOrder) {
  std::vector<long> beeps = BeepSteps(FullRun().log);
  ASSERT_GE(beeps.size(), 2u) << "the sample route should record more than one order";
  int previous_length = PathLength(start_[1]);
  for (size_t k = 0; k + 1 < beeps.size(); ++k) {
    const long b = beeps[k];
    SCOPED_TRACE("record beep at step " + std::to_string(b));
    // Stopped at step b, the step that recorded is cut short; one step later it has run.
    Session before = Run("o{step=" + std::to_string(b) + "}@");
    Session after = Run("o{step=" + std::to_string(b + 1) + "}@");
    ExpectReordered(before, 1);
    ExpectReordered(after, 1);
    std::vector<long> expect_before(beeps.begin(), beeps.begin() + static_cast<long>(k));
    expect_before.push_back(b);
    std::vector<long> expect_after(beeps.begin(), beeps.begin() + static_cast<long>(k) + 1);
    expect_after.push_back(b + 1);
    EXPECT_EQ(BeepSteps(before.log), expect_before);
    EXPECT_EQ(BeepSteps(after.log), expect_after);
    const int length_before = PathLength(before.out[1]);
    const int length_after = PathLength(after.out[1]);
    EXPECT_LT(length_after, length_before);
    EXPECT_LE(length_before, previous_length);
    previous_length = length_after;
  }
}

TEST_F(SearchSession, SecondRunOnTheNewOrderFindsNothingBetter) {
  Session once = FullRun();
  Session twice = Run("oo");
  ExpectReordered(twice, 1);
  EXPECT_EQ(twice.out[1], once.out[1]);
  auto second = std::find(twice.log.begin() + 1, twice.log.end(), Event{"key", 'o'});
  ASSERT_NE(second, twice.log.end());
  std::vector<Event> rest(second + 1, twice.log.end());
  ASSERT_EQ(rest.size(), 3u) << "only the closing beep after the second key";
  EXPECT_EQ(rest[0].kind, "beep");
  EXPECT_GE(rest[0].value, 1);
}

TEST_F(SearchSession, StopKeyOnALargerRouteKeepsTheBestOrderAndIsDropped) {
  for (long step : {20L, 500L, 5000L}) {
    SCOPED_TRACE("stopped at step " + std::to_string(step));
    Session s = Run("3o{step=" + std::to_string(step) + "}@", true);
    ExpectReordered(s, 3);
    // The stop key is read while the run closes, after its beep at exactly that step.
    ASSERT_EQ(s.log.size(), BeepSteps(s.log).size() + 5);
    std::vector<Event> tail(s.log.end() - 4, s.log.end());
    EXPECT_EQ(tail,
              (std::vector<Event>{{"beep", step}, {"key", kStopKey}, {"key", 27}, {"exit", 0}}));
    if (BeepSteps(s.log).size() > 1) {
      EXPECT_LT(PathLength(s.out[3]), PathLength(start_[3])) << "a second record beeped";
    }

    // Snapshots at the reads of "3", "o", the stop key and Escape: while the run closes the
    // status field still holds the step count drawn at that step (a multiple of 20) in light
    // blue; the editor's next pass puts back "edit".
    std::vector<uint32_t> edit = StatusField(dir_ / "shots" / "key-0002.png");
    std::vector<uint32_t> closing = StatusField(dir_ / "shots" / "key-0003.png");
    std::vector<uint32_t> after = StatusField(dir_ / "shots" / "key-0004.png");
    ASSERT_FALSE(edit.empty() || closing.empty() || after.empty());
    EXPECT_GT(CountColour(edit, kYellow), 20u);
    EXPECT_EQ(CountColour(closing, kYellow), 0u);
    EXPECT_GT(CountColour(closing, kLightBlue), 10u);
    EXPECT_EQ(Mask(after, kYellow), Mask(edit, kYellow)) << "no \"edit\" after the run";
  }
}

// Ctrl-Break during a run: the run stops at its key test, the break is read as the run closes,
// and the program ends there with "^C" and status 255, writing nothing.
TEST_F(SearchSession, CtrlBreakDuringARunEndsTheProgramWithoutSaving) {
  WriteFile(dir_ / "pelgo.out", "old\r\n");
  std::vector<std::string> args = {"--keys", "3o{step=300}{break}", "--log",
                                   (dir_ / "log.jsonl").string()};
  ChildResult run = RunChild(PELGO_HEADLESS_BIN, {dir_.path(), args, -1, false, 120000});
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(run.out, "^C\r\n");
  EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), "old\r\n");
  std::vector<Event> log = ParseLog(ReadFile(dir_ / "log.jsonl"));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back(), (Event{"exit", 255}));
  EXPECT_EQ(BeepSteps(log).back(), 300) << "the run stopped at the break's step";
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{"log.jsonl", "pelgo.dat", "pelgo.in", "pelgo.out"}));
}

// What a run leaves behind, byte for byte: the log, the saved routes and every snapshot.
std::vector<std::string> Traces(const fs::path& dir) {
  std::vector<std::string> traces = {ReadFile(dir / "log.jsonl"), ReadFile(dir / "pelgo.out")};
  for (const std::string& name : ListDir(dir / "shots")) {
    traces.push_back(name);
    traces.push_back(ReadFile(dir / "shots" / name));
  }
  return traces;
}

// One thread and eight give the same runs, stopped at steps before and after the workers join,
// between and at progress displays, early and late, and run to the end.
TEST_F(SearchSession, OneThreadAndEightLeaveTheSameLogRoutesAndScreens) {
  for (const char* keys :
       {"4o{step=1}@", "4o{step=20}@", "4o{step=20001}@", "4o{step=65432}@", "4o{step=777777}@",
        "4o{step=2500000}@", "3o{step=1234567}@", "2o{step=3000000}@", "1o"}) {
    SCOPED_TRACE(keys);
    Session one = Run(keys, true, {"PELGO_THREADS=1"});
    ASSERT_EQ(one.run.status, 0) << one.run.err;
    const std::vector<std::string> single = Traces(dir_.path());
    Session eight = Run(keys, true, {"PELGO_THREADS=8"});
    ASSERT_EQ(eight.run.status, 0) << eight.run.err;
    EXPECT_TRUE(Traces(dir_.path()) == single);
  }
}

// The beep setting changes nothing the runner records: the same log (every beep with its step),
// routes and screens for a run stopped by a key and one run to the end, in every mode; a value
// it does not know gets a warning and the default.
TEST_F(SearchSession, EveryBeepSettingLeavesTheSameLogRoutesAndScreens) {
  const std::string keys = "4o{step=777777}@1o";
  Session plain = Run(keys, true, {"-u", "PELGO_BEEPS"});
  ASSERT_EQ(plain.run.status, 0) << plain.run.err;
  EXPECT_EQ(plain.run.err, "");
  ASSERT_GE(BeepSteps(plain.log).size(), 3u);
  const std::vector<std::string> traces = Traces(dir_.path());
  const struct {
    const char* Setting;
    bool Known;
  } kSettings[] = {{"PELGO_BEEPS=wait", true},
                   {"PELGO_BEEPS=nowait", true},
                   {"PELGO_BEEPS=off", true},
                   {"PELGO_BEEPS=", true},
                   {"PELGO_BEEPS=silent", false}};
  for (const auto& setting : kSettings) {
    SCOPED_TRACE(setting.Setting);
    Session s = Run(keys, true, {setting.Setting});
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    EXPECT_TRUE(Traces(dir_.path()) == traces);
    EXPECT_EQ(s.run.err,
              setting.Known ? "" : "pelgo: PELGO_BEEPS must be wait, nowait or off; using wait\n");
  }
}

}  // namespace
}  // namespace pelgo_test
