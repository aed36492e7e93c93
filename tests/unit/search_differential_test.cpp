// The program's search against the plain reference on random routes: the same steps, the same
// recorded orders with their step counts in the same sequence, the same beeps, and the same
// screen at every record and at the end. Short routes are searched to the end or stopped early;
// long ones (up to all 120 addresses, so that levels span several lane blocks and both words of
// the box test's candidate set) are stopped by a key at a random step, in both lane widths.
// Every case runs single-threaded and with 2 and 8 threads that hand out every subtree they can
// from the first step on, so that subtrees are taken whole, taken over halfway, called back and
// explored again at every depth and with every timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "optimiser/search.h"
#include "optimiser/search_levels.h"
#include "optimiser/search_simulation.h"
#include "optimiser/search_tasks.h"
#include "platform/headless.h"
#include "reference_search.h"
#include "screen/display.h"
#include "screen/graphics.h"
#include "screen/map_view.h"

namespace pelgo {
namespace {

struct RunCase {
  std::vector<search_fixture::PlacedPoint> Map;
  int16_t Route;
  std::vector<PointId> Order;
  bool OtherRoutes;  // fill the other routes, so that greys cover other lines
  std::string Keys;
  int Lanes;  // the program's lane width
};

// The search's threads, whether they hand out every subtree from the first step on, how far
// ahead of the walk (0: no further than the steps since the last record, so that the workers
// mostly split one another's subtrees), and how long a take-over waits for a worker to stop (0:
// hardly at all, so that the walk often explores the subtree itself; without a limit the walk takes
// the workers' results whatever the machine's load).
struct Threading {
  int Threads;
  bool SplitAll;
  int64_t LeadSteps;
  int64_t ParkPatienceNs;
};
const Threading kThreadings[] = {
    {1, false, 0, 0}, {2, true, INT64_MAX, 0}, {8, true, 0, INT64_MAX}};

struct Outcome {
  int32_t Steps;
  std::vector<std::vector<int32_t>> Records;  // order, Len and step count at each record
  std::vector<uint64_t> RecordScreens;        // the screen as shown at each record
  std::vector<long> Beeps;
  std::vector<PointId> Final;
  uint64_t FinalScreen;
  uint8_t Colour;
};

Outcome* current = nullptr;
const int32_t* current_steps = nullptr;
bool compose = false;  // the program's screen is the framebuffer plus the progress layer

uint64_t Hash(const ScreenPixels& px) {
  uint64_t h = 1469598103934665603ull;
  const uint8_t* p = &px[0][0];
  for (size_t k = 0; k < sizeof(ScreenPixels); ++k) h = (h ^ p[k]) * 1099511628211ull;
  return h;
}

uint64_t ShownScreen() {
  static ScreenPixels shown;
  if (compose) {
    ComposeScreen(shown);
  } else {
    std::memcpy(shown, Framebuffer, sizeof shown);
  }
  return Hash(shown);
}

void LogRecord() {
  const Route& route = RouteSet[EditorCursor.CurrentRoute];
  std::vector<int32_t> entry(route.Points + 1, route.Points + 1 + route.Count);
  entry.push_back(route.Len);
  entry.push_back(*current_steps);
  current->Records.push_back(entry);
  current->RecordScreens.push_back(ShownScreen());
}

// The editor's last pass before the "o": the map, the other routes, the label.
void SetUp(const RunCase& c) {
  search_fixture::SetUpRun(c.Map.data(), static_cast<int>(c.Map.size()), c.Route, c.Order.data(),
                           static_cast<int>(c.Order.size()));
  if (c.OtherRoutes) {
    for (int16_t other = 1; other <= 4; ++other) {
      if (other == c.Route) continue;
      Route& route = RouteSet[other];
      route.Count = 6;
      for (int p = 1; p <= 6; ++p) route.Points[p] = static_cast<PointId>(2 + p * 5 + other);
    }
    DrawMap();
  }
  SetColour(15);
  DrawText(520, 470, "edit");
  ASSERT_TRUE(search_fixture::SetKeys(c.Keys.c_str()));
}

void Finish(Outcome& out, int32_t steps) {
  out.Steps = steps;
  for (int b = 0; b < HeadlessBeepCount(); ++b) out.Beeps.push_back(HeadlessBeepSteps(b));
  const Route& route = RouteSet[EditorCursor.CurrentRoute];
  out.Final.assign(route.Points + 1, route.Points + 1 + route.Count);
  out.FinalScreen = ShownScreen();
  out.Colour = Graphics.Colour;
}

Outcome RunProduct(const RunCase& c, const Threading& threading) {
  SetSearchThreads(threading.Threads);
  const SearchTuningData tuning = SearchTuning;
  if (threading.SplitAll) {
    SearchTuning.StartSteps = 0;
    SearchTuning.MinTaskSteps = 1;
    SearchTuning.CalmSteps = 0;
    SearchTuning.LeadSteps = threading.LeadSteps;
    SearchTuning.ParkPatienceNs = threading.ParkPatienceNs;
  }
  Outcome out{};
  SetUp(c);
  LaneWidth = c.Lanes;
  current = &out;
  current_steps = &SearchState.NodeCount;
  compose = true;
  RecordObserver = LogRecord;
  OptimiseRoute(c.Route);
  RecordObserver = nullptr;
  SearchTuning = tuning;
  SetSearchThreads(1);
  Finish(out, SearchState.NodeCount);
  compose = false;
  // After the run the framebuffer alone is the screen.
  EXPECT_EQ(Hash(Framebuffer), out.FinalScreen);
  HeadlessReset();
  return out;
}

Outcome RunReference(const RunCase& c) {
  Outcome out{};
  SetUp(c);
  current = &out;
  current_steps = &reference::RefState.NodeCount;
  reference::RefRecordHook = LogRecord;
  reference::RefOptimiseRoute(c.Route);
  reference::RefRecordHook = nullptr;
  Finish(out, reference::RefState.NodeCount);
  HeadlessReset();
  return out;
}

void ExpectSame(const Outcome& product, const Outcome& reference) {
  ASSERT_EQ(product.Steps, reference.Steps);
  ASSERT_EQ(product.Records, reference.Records);
  ASSERT_EQ(product.RecordScreens, reference.RecordScreens);
  ASSERT_EQ(product.Beeps, reference.Beeps);
  ASSERT_EQ(product.Final, reference.Final);
  ASSERT_EQ(product.FinalScreen, reference.FinalScreen);
  ASSERT_EQ(product.Colour, reference.Colour);
}

// The program at every threading against the reference's outcome of the same case.
void ExpectSameAtEveryThreading(const RunCase& c, const Outcome& reference) {
  for (const Threading& threading : kThreadings) {
    SCOPED_TRACE(::testing::Message() << "threads " << threading.Threads);
    ExpectSame(RunProduct(c, threading), reference);
  }
}

int WidestLanes() {
#if defined(__x86_64__) || defined(__i386__)
  return HasWideLanes() ? kWideLanes : kLanes;
#else
  return kLanes;
#endif
}

// A random map: on a coarse grid (ties, collinear points, same coordinates) when `coarse`, else
// spread over and past every edge of the screen.
std::vector<search_fixture::PlacedPoint> RandomMap(std::mt19937& rng, bool coarse) {
  std::vector<search_fixture::PlacedPoint> map;
  for (PointId a = 0; a <= kAddressCount; ++a) {
    int x = coarse ? static_cast<int>(rng() % 8) * 80 + 20 : static_cast<int>(rng() % 760) - 60;
    int y = coarse ? static_cast<int>(rng() % 8) * 60 + 30 : static_cast<int>(rng() % 600) - 40;
    map.push_back({a, static_cast<int16_t>(x), static_cast<int16_t>(y)});
  }
  return map;
}

// n distinct addresses in random order, one of them standing twice now and then.
std::vector<PointId> RandomOrder(std::mt19937& rng, int n, int step, bool repeat) {
  std::vector<PointId> order;
  for (int k = 0; k < n; ++k) order.push_back(static_cast<PointId>(1 + k * step % kAddressCount));
  std::shuffle(order.begin(), order.end(), rng);
  if (repeat) order[rng() % n] = order[0];
  return order;
}

TEST(SearchDifferential, ShortRoutesMatchTheReferenceToTheEnd) {
  std::mt19937 rng(2024);
  int with_records = 0, stopped = 0, with_redraws = 0;
  for (int trial = 0; trial < 400; ++trial) {
    RunCase c;
    c.Map = RandomMap(rng, rng() % 4 == 0);
    if (rng() % 3 == 0) c.Map[0] = {0, 560, 30};  // depot under the status field
    int n = 1 + static_cast<int>(rng() % 14);
    c.Order = RandomOrder(rng, n, 7, n > 2 && rng() % 6 == 0);
    c.Route = static_cast<int16_t>(1 + rng() % 4);
    c.OtherRoutes = true;
    if (rng() % 2 == 0) c.Keys = "{step=" + std::to_string(1 + rng() % 200) + "}x";
    c.Lanes = WidestLanes();

    Outcome reference = RunReference(c);
    SCOPED_TRACE(::testing::Message()
                 << "trial " << trial << " route " << c.Route << " keys " << c.Keys);
    ExpectSameAtEveryThreading(c, reference);
    with_records += !reference.Records.empty();
    with_redraws += reference.Records.size() > 1;
    stopped += !c.Keys.empty() && reference.Steps >= 20;
  }
  // The random routes must exercise what is compared.
  EXPECT_GT(with_records, 100);
  EXPECT_GT(with_redraws, 20);
  EXPECT_GT(stopped, 20);
}

TEST(SearchDifferential, LongRoutesMatchTheReferenceInBothLaneWidths) {
  std::mt19937 rng(77);
  int with_records = 0, past_64 = 0;
  for (int trial = 0; trial < 80; ++trial) {
    RunCase c;
    c.Map = RandomMap(rng, trial % 3 == 0);
    int n = 15 + static_cast<int>(rng() % 106);
    if (trial < 4) n = 62 + trial;  // neighbour lists of 63 to 66 entries: 64 bits and past
    c.Order = RandomOrder(rng, n, 11, trial % 5 == 0);
    c.Route = 2;
    c.OtherRoutes = false;
    c.Keys = "{step=" + std::to_string(50 + rng() % 3000) + "}x";
    // Odd trials take the eight-lane box test wherever sixteen lanes would be used.
    c.Lanes = trial % 2 == 1 ? kLanes : WidestLanes();

    Outcome reference = RunReference(c);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " n " << n << " keys " << c.Keys);
    ExpectSameAtEveryThreading(c, reference);
    with_records += !reference.Records.empty();
    past_64 += n > 64;
  }
  LaneWidth = WidestLanes();
  // Runs that record exercise the bound as well as the box test.
  EXPECT_GT(with_records, 30);
  EXPECT_GT(past_64, 30);
}

// Runs whose records come late: the workers explore most of the run with the start's record
// state, and whatever they explored after a late record is explored again.
TEST(SearchDifferential, LateRecordsForceSubtreesToBeExploredAgain) {
  std::mt19937 rng(31);
  int late = 0;
  for (int trial = 0; trial < 400 && late < 12; ++trial) {
    RunCase c;
    c.Map = RandomMap(rng, false);
    c.Order = RandomOrder(rng, 11 + static_cast<int>(rng() % 2), 7, false);
    c.Route = 1;
    c.OtherRoutes = false;
    c.Lanes = WidestLanes();
    Outcome reference = RunReference(c);
    if (reference.Records.empty() || reference.Steps < 2000 ||
        reference.Records.back().back() < reference.Steps / 2) {
      continue;
    }
    ++late;
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    ExpectSameAtEveryThreading(c, reference);
  }
  EXPECT_GE(late, 12);
}

// Records the workers carry, several in one result, are taken at their steps; a key due exactly
// at a carried record's step, or one step before it, stops the run where the one-thread walk
// stops.
TEST(SearchDifferential, CarriedRecordsAreTakenAtTheirSteps) {
  // Bounding the lead leaves the workers fewer records to carry: eight threads without the bound
  // as well, so that enough are carried whatever the machine's load.
  const Threading threadings[] = {kThreadings[1], kThreadings[2], {8, true, INT64_MAX, INT64_MAX}};
  std::mt19937 rng(913);
  int routes = 0, stops = 0;
  for (int trial = 0; trial < 400 && routes < 8; ++trial) {
    RunCase c;
    c.Map = RandomMap(rng, trial % 4 == 0);
    c.Order = RandomOrder(rng, 12 + static_cast<int>(rng() % 2), 7, false);
    c.Route = 4;
    c.OtherRoutes = true;
    c.Lanes = WidestLanes();
    const Outcome reference = RunReference(c);
    // Several records after the first tenth of the run, when the workers hold most of it.
    int late = 0;
    for (const auto& record : reference.Records) late += record.back() > reference.Steps / 10;
    if (late < 3) continue;
    ++routes;
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    for (const Threading& threading : threadings) {
      SCOPED_TRACE(::testing::Message() << "threads " << threading.Threads);
      ExpectSame(RunProduct(c, threading), reference);
    }
    // A key at the step of a late record, and at the step before it.
    const int32_t step = reference.Records[reference.Records.size() - 1 - rng() % late].back();
    for (int32_t at : {step, step - 1}) {
      RunCase stopped = c;
      stopped.Keys = "{step=" + std::to_string(at) + "}x";
      const Outcome expected = RunReference(stopped);
      SCOPED_TRACE(::testing::Message() << "keys " << stopped.Keys);
      for (const Threading& threading : threadings) {
        SCOPED_TRACE(::testing::Message() << "threads " << threading.Threads);
        ExpectSame(RunProduct(stopped, threading), expected);
      }
      ++stops;
    }
  }
  EXPECT_GE(routes, 8);
  EXPECT_GE(stops, 16);
}

// Only the address nearest the depot is free at the first step, so one subtree holds all the
// work: it is handed out in pieces from deeper down.
TEST(SearchDifferential, OneSubtreeWithAllTheWorkIsSplitFurtherDown) {
  std::mt19937 rng(5);
  int heavy = 0;
  for (int trial = 0; trial < 60 && heavy < 6; ++trial) {
    RunCase c;
    c.Map = RandomMap(rng, false);
    c.Map[0] = {0, 10, 10};
    for (PointId a = 1; a <= kAddressCount; ++a) {
      c.Map[a] = {a, static_cast<int16_t>(30 + rng() % 600),
                  static_cast<int16_t>(30 + rng() % 440)};
    }
    c.Order = RandomOrder(rng, 15, 7, false);
    c.Map[c.Order[5]] = {c.Order[5], 20, 20};
    c.Route = 3;
    c.OtherRoutes = false;
    c.Lanes = WidestLanes();
    Outcome reference = RunReference(c);
    if (reference.Steps < 2000) continue;
    ++heavy;
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    ExpectSameAtEveryThreading(c, reference);
  }
  EXPECT_GE(heavy, 6);
}

// The workers as tasks switched by a seeded generator: every interleaving the protocol allows
// can come up, and each replays from its seed on any machine. Each seed draws its case (short
// routes to the end or to a key, late records, one heavy subtree), its threads, how far ahead work
// is handed out, how often tasks switch and how soon a wait gives up. Every transition of the task
// protocol must have been taken in these runs.
struct SimulatedCase {
  RunCase Case;
  int Threads;
  int64_t LeadSteps;
  SimulationSettings Settings;
};

SimulatedCase DrawSimulatedCase(uint64_t seed) {
  std::mt19937 rng(static_cast<uint32_t>(seed * 2654435761u + 17));
  SimulatedCase sc;
  RunCase& c = sc.Case;
  c.Map = RandomMap(rng, rng() % 4 == 0);
  const int kind = static_cast<int>(rng() % 4);
  if (kind == 3) {  // one subtree holds all the work
    c.Map[0] = {0, 10, 10};
    c.Order = RandomOrder(rng, 11 + static_cast<int>(rng() % 2), 7, false);
    c.Map[c.Order[5]] = {c.Order[5], 20, 20};
  } else {
    const int n = 6 + static_cast<int>(rng() % 7);
    c.Order = RandomOrder(rng, n, 7, rng() % 8 == 0);
  }
  c.Route = static_cast<int16_t>(1 + rng() % 4);
  c.OtherRoutes = rng() % 2 == 0;
  if (kind == 1) c.Keys = "{step=" + std::to_string(1 + rng() % 3000) + "}x";
  c.Lanes = rng() % 2 == 0 ? WidestLanes() : kLanes;
  static const int kThreads[] = {2, 3, 5, 8};
  sc.Threads = kThreads[rng() % 4];
  static const int64_t kLeads[] = {0, 50, INT64_MAX};
  sc.LeadSteps = kLeads[rng() % 3];
  static const int kSwitches[] = {1, 2, 4, 16};
  static const int kPatience[] = {0, 4, 64, 1024};
  sc.Settings = {seed, kSwitches[rng() % 4], kPatience[rng() % 4]};
  return sc;
}

Outcome RunSimulated(const SimulatedCase& sc) {
  SetSearchThreads(1);
  SetSearchSimulation(true);
  SeedSearchSimulation(sc.Settings);
  const Outcome out = RunProduct(sc.Case, {sc.Threads, true, sc.LeadSteps, 0});
  SetSearchSimulation(false);
  return out;
}

TEST(SearchSimulated, EveryInterleavingMatchesTheReferenceAndTakesEveryTransition) {
  // PELGO_SEARCH_SEED=N runs that seed alone.
  // The rarest transition, Unclaim (the run ends while a worker that answers another holds a
  // claimed slot), comes up about once in 400 seeds: with 2,400 it is taken whatever the
  // generator draws after a change to the protocol.
  uint64_t first = 1, last = 2400;
  if (const char* only = std::getenv("PELGO_SEARCH_SEED"))
    first = last = std::strtoull(only, nullptr, 10);
  std::memset(TransitionCounts, 0, sizeof TransitionCounts);
  for (uint64_t seed = first; seed <= last; ++seed) {
    const SimulatedCase sc = DrawSimulatedCase(seed);
    const Outcome reference = RunReference(sc.Case);
    const Outcome product = RunSimulated(sc);
    SCOPED_TRACE(::testing::Message()
                 << "replay: PELGO_SEARCH_SEED=" << seed
                 << " build/tests/pelgo_unit_tests --gtest_filter=SearchSimulated.*");
    ExpectSame(product, reference);
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (first != last) {
    for (int t = 0; t < kTransitionCount; ++t) {
      std::printf("%-11s %lld\n", TransitionName(static_cast<Transition>(t)),
                  static_cast<long long>(TransitionCounts[t]));
      EXPECT_GT(TransitionCounts[t], 0) << TransitionName(static_cast<Transition>(t));
    }
  }
}

}  // namespace
}  // namespace pelgo
