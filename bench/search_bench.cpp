// Whole optimisation runs, timed three ways in one go: the program with one thread, the program
// with every CPU it may use (or PELGO_THREADS), and the plain reference search, on the same routes
// with the same step counts (the benchmark checks them). The routes: generated ones of 16 to 32
// addresses, several seeds each (step counts spread widely between seeds), and route 4 of the
// sample data. Each run goes to its end with no key, except where a cap is named: the reference,
// some 30 times slower, is stopped by a key at step kReferenceCap and its speed taken over those
// steps; route 4 of the sample is stopped at kSampleCap. Only the search is timed, not setting up
// the map.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "optimiser/search.h"
#include "reference_search.h"

namespace pelgo {
namespace {

constexpr int32_t kReferenceCap = 1000000;
constexpr int32_t kSampleCap = 200000000;

struct RouteCase {
  std::vector<search_fixture::PlacedPoint> Map;
  std::vector<PointId> Order;
};

// 120 addresses spread over the map from a linear congruential sequence; the route takes n of
// them in the sequence's (poor) order.
RouteCase Generated(int n, uint32_t seed) {
  RouteCase c;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int16_t>((seed >> 16) % range);
  };
  c.Map.push_back({0, static_cast<int16_t>(next(600) + 20), static_cast<int16_t>(next(440) + 40)});
  for (PointId a = 1; a <= kAddressCount; ++a) {
    int16_t x = static_cast<int16_t>(next(600) + 20);
    int16_t y = static_cast<int16_t>(next(440) + 40);
    c.Map.push_back({a, x, y});
  }
  std::vector<bool> taken(kPointCount, false);
  while (static_cast<int>(c.Order.size()) < n) {
    PointId a = static_cast<PointId>(1 + next(kAddressCount));
    if (!taken[a]) c.Order.push_back(a);
    taken[a] = true;
  }
  return c;
}

// Route 4 of the sample data, from the two files as shipped.
RouteCase SampleRouteFour() {
  RouteCase c;
  std::ifstream map(std::string(PELGO_EXAMPLES_DIR) + "/pelgo.dat");
  for (int index, x, y; map >> index >> x >> y;) {
    c.Map.push_back(
        {static_cast<PointId>(index), static_cast<int16_t>(x), static_cast<int16_t>(y)});
    map.ignore(1 << 20, '\n');
  }
  std::ifstream routes(std::string(PELGO_EXAMPLES_DIR) + "/pelgo.in");
  std::vector<int> numbers;
  for (std::string line; std::getline(routes, line);) numbers.push_back(std::stoi(line));
  size_t at = 0;
  for (int r = 1; r <= 4; ++r) {
    int count = numbers[at++];
    for (int k = 0; k < count; ++k) {
      if (r == 4) c.Order.push_back(static_cast<PointId>(numbers[at]));
      ++at;
    }
  }
  return c;
}

void SetUp(const RouteCase& c, int32_t cap) {
  search_fixture::SetUpRun(c.Map.data(), static_cast<int>(c.Map.size()), 1, c.Order.data(),
                           static_cast<int>(c.Order.size()));
  if (cap > 0) search_fixture::SetKeys(("{step=" + std::to_string(cap) + "}x").c_str());
}

// Seconds and steps of one run.
struct Timed {
  double Seconds;
  int32_t Steps;
};

Timed RunProgram(const RouteCase& c, int threads, int32_t cap) {
  SetSearchThreads(threads);
  SetUp(c, cap);
  auto start = std::chrono::steady_clock::now();
  OptimiseRoute(1);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), SearchState.NodeCount};
}

Timed RunReference(const RouteCase& c, int32_t cap) {
  SetUp(c, cap);
  auto start = std::chrono::steady_clock::now();
  reference::RefOptimiseRoute(1);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), reference::RefState.NodeCount};
}

// One iteration runs the route three ways; the counters are the steps per second of each (over
// all iterations) and their ratios.
void Measure(benchmark::State& state, const RouteCase& c, int32_t cap) {
  const int threads = SearchThreadCount();  // as the programs choose them
  double one = 0, all = 0, ref = 0;
  int64_t steps = 0, ref_steps = 0;
  for (auto _ : state) {
    Timed single = RunProgram(c, 1, cap);
    Timed every = RunProgram(c, threads, cap);
    Timed plain = RunReference(c, cap > 0 && cap < kReferenceCap ? cap : kReferenceCap);
    if (every.Steps != single.Steps ||
        (plain.Steps != single.Steps && plain.Steps != kReferenceCap)) {
      state.SkipWithError("step counts differ");
      break;
    }
    one += single.Seconds;
    all += every.Seconds;
    ref += plain.Seconds;
    steps += single.Steps;
    ref_steps += plain.Steps;
    state.SetIterationTime(single.Seconds + every.Seconds + plain.Seconds);
  }
  SetSearchThreads(1);
  if (one <= 0 || all <= 0 || ref <= 0) return;
  const double iterations = static_cast<double>(state.iterations());
  state.counters["steps"] = static_cast<double>(steps) / iterations;
  state.counters["cores"] = SearchCpuCount();
  state.counters["threads"] = threads;
  state.counters["one_thread_steps_per_s"] = static_cast<double>(steps) / one;
  state.counters["all_threads_steps_per_s"] = static_cast<double>(steps) / all;
  state.counters["reference_steps_per_s"] = static_cast<double>(ref_steps) / ref;
  state.counters["all_vs_one"] = one / all;
  state.counters["one_vs_reference"] =
      (static_cast<double>(steps) / one) / (static_cast<double>(ref_steps) / ref);
}

void BM_Generated(benchmark::State& state) {
  Measure(state, Generated(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1))),
          0);
}

void BM_SampleRouteFour(benchmark::State& state) {
  static const RouteCase sample = SampleRouteFour();
  Measure(state, sample, kSampleCap);
}

// What the machine's cores give side by side, against which the search's speed-up is measured:
// K one-thread runs of the same search as K processes at once, against one alone, then the search
// at K threads. capacity is K times one run's time over the time the K took together; share is the
// search's speed-up (one thread's time over K threads') as a part of it. K = 0: every core.
void BM_Capacity(benchmark::State& state) {
  static const RouteCase sample = SampleRouteFour();
  constexpr int32_t kCap = 30000000;
  const int k = state.range(0) > 0 ? static_cast<int>(state.range(0)) : SearchCpuCount();
  double alone = 0, side = 0, search = 0;
  for (auto _ : state) {
    const Timed one = RunProgram(sample, 1, kCap);
    SetSearchThreads(1);  // no worker threads across fork()
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < k; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        RunProgram(sample, 1, kCap);
        _exit(SearchState.NodeCount == one.Steps ? 0 : 1);
      }
      if (pid < 0) {
        state.SkipWithError("fork failed");
        return;
      }
    }
    bool same = true;
    for (int status, i = 0; i < k; ++i) {
      wait(&status);
      same = same && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const std::chrono::duration<double> together = std::chrono::steady_clock::now() - start;
    const Timed threaded = RunProgram(sample, k, kCap);
    if (!same || threaded.Steps != one.Steps) {
      state.SkipWithError("step counts differ");
      break;
    }
    alone += one.Seconds;
    side += together.count();
    search += threaded.Seconds;
    state.SetIterationTime(one.Seconds + together.count() + threaded.Seconds);
  }
  SetSearchThreads(1);
  if (alone <= 0 || side <= 0 || search <= 0) return;
  const double capacity = k * alone / side;
  state.counters["threads"] = k;
  state.counters["capacity"] = capacity;
  state.counters["speedup"] = alone / search;
  state.counters["share"] = alone / search / capacity;
}

BENCHMARK(BM_Generated)
    ->Name("WholeRun")
    ->ArgsProduct({{16, 20, 24, 28, 32}, {1, 2, 3, 4}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleRouteFour)
    ->Name("SampleRouteFour")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Capacity)
    ->Name("Capacity")
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelgo
