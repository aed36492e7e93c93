// The command lines of the three programs: --help and --version answer on standard output with
// status 0 and do nothing else, and pelgo refuses every other argument with status 64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_util.h"

namespace {

using namespace pelgo_test;

struct StartCase {
  const char* program;  // PELGO_BIN, PELGO_HEADLESS_BIN or PELGO_DATA_BIN
  std::vector<std::string> args;
  int status;
  std::string out;  // what standard output begins with ("" for nothing at all)
  std::string err;  // standard error, whole
};

const std::string kVersion = PELGO_VERSION;
const std::string kPelgoUsage = "usage: pelgo [--help | --version]\n";
const std::string kHeadlessUsage = "usage: pelgo-headless [--keys TEXT]";
const std::string kDataUsage = "usage: pelgo-data check [DIR]\n";

std::vector<StartCase> Cases() {
  std::vector<StartCase> cases = {
      {PELGO_HEADLESS_BIN, {"--help"}, 0, kHeadlessUsage, ""},
      {PELGO_HEADLESS_BIN, {"-h"}, 0, kHeadlessUsage, ""},
      {PELGO_HEADLESS_BIN, {"--version"}, 0, "pelgo-headless " + kVersion + "\n", ""},
      // Before the log is made.
      {PELGO_HEADLESS_BIN, {"--log", "made.jsonl", "--version"}, 0, "pelgo-headless ", ""},
      {PELGO_HEADLESS_BIN, {"--snapshots", "shots", "--help"}, 0, kHeadlessUsage, ""},
      {PELGO_DATA_BIN, {"--help"}, 0, kDataUsage, ""},
      {PELGO_DATA_BIN, {"-h"}, 0, kDataUsage, ""},
      {PELGO_DATA_BIN, {"--version"}, 0, "pelgo-data " + kVersion + "\n", ""},
      {PELGO_DATA_BIN, {"check", "--version"}, 0, "pelgo-data " + kVersion + "\n", ""},
  };
#ifdef PELGO_BIN
  const std::vector<StartCase> pelgo = {
      {PELGO_BIN, {"--help"}, 0, kPelgoUsage, ""},
      {PELGO_BIN, {"-h"}, 0, kPelgoUsage, ""},
      {PELGO_BIN, {"--version"}, 0, "pelgo " + kVersion + "\n", ""},
      {PELGO_BIN, {"--help", "--version"}, 0, kPelgoUsage, ""},
      {PELGO_BIN, {"--version", "-h"}, 0, "pelgo " + kVersion + "\n", ""},
      {PELGO_BIN, {"--bogus"}, 64, "", "pelgo: unknown argument --bogus\n" + kPelgoUsage},
      {PELGO_BIN, {"pelgo.dat"}, 64, "", "pelgo: unknown argument pelgo.dat\n" + kPelgoUsage},
      {PELGO_BIN, {"--help", "now"}, 64, "", "pelgo: unknown argument now\n" + kPelgoUsage},
      {PELGO_BIN, {"-"}, 64, "", "pelgo: unknown argument -\n" + kPelgoUsage},
      {PELGO_BIN, {""}, 64, "", "pelgo: unknown argument \n" + kPelgoUsage},
      {PELGO_BIN, {"--version=1"}, 64, "", "pelgo: unknown argument --version=1\n" + kPelgoUsage},
  };
  cases.insert(cases.end(), pelgo.begin(), pelgo.end());
#endif
  return cases;
}

std::string Describe(const StartCase& c) {
  std::string text = fs::path(c.program).filename();
  for (const std::string& a : c.args) text += " '" + a + "'";
  return text;
}

// Each case in an empty directory (a program that went on to its work would stop at the missing
// pelgo.dat with status 2) and in one with the sample files and no display (it would read them
// and stop with status 1 where the window cannot open): the same answer in both, and neither
// directory changed.
TEST(StartOptions, AnswerWithoutWorkOrRefuseWithUsage) {
  for (const StartCase& c : Cases()) {
    SCOPED_TRACE(Describe(c));
    TempDir empty, samples;
    for (const char* file : {"pelgo.dat", "pelgo.in"}) {
      fs::copy_file(fs::path(PELGO_EXAMPLES_DIR) / file, samples / file);
    }
    for (const TempDir* dir : {&empty, &samples}) {
      std::vector<std::string> before = ListDir(dir->path());
      std::vector<std::string> args = {
          "-u",     "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "PELGO_MENU", "SDL_AUDIODRIVER=dummy",
          c.program};
      args.insert(args.end(), c.args.begin(), c.args.end());
      ChildResult run = RunChild("/usr/bin/env", {dir->path(), args});
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
      if (c.out.empty()) {
        EXPECT_EQ(run.out, "");
      } else {
        EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << run.out;
      }
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(ListDir(dir->path()), before);
    }
  }
}

}  // namespace
