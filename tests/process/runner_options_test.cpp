// pelgo-headless as a process: its options, its log, its snapshots and its usage errors.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "png_file.h"
#include "process_util.h"

namespace {

using namespace pelgo_test;

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path, dir_ / file would be a relative name and the copies would land in the
    // current directory.
    ASSERT_FALSE(temp_.path().empty());
    for (const char* file : {"pelgo.dat", "pelgo.in"}) {
      fs::copy_file(fs::path(PELGO_EXAMPLES_DIR) / file, dir_ / file);
    }
  }

  // Runs pelgo-headless in the temporary directory with these arguments.
  ChildResult Start(const std::vector<std::string>& args) {
    // Only dir and args are set; the other options keep their defaults, so there is no file size
    // limit and the timeout is 20 seconds.
    return RunChild(PELGO_HEADLESS_BIN, {dir_, args});
  }

  TempDir temp_;
  // Refers into temp_, so it must be declared after it.
  const fs::path& dir_ = temp_.path();
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line: "a\nb\n" gives two entries, and empty text gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(Runner, EmptyScriptLoadsSavesAndExitsZero) {
  // With no keys in the script, the run still ends normally and saves.
  ChildResult run = Start({"--keys", ""});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(dir_ / "pelgo.out"));
}

TEST_F(Runner, LogHasEveryKeyReadAndTheExit) {
  // The program receives x\0H: x is code 120, and \0 with H is one extended key, logged as code 0
  // with scan 72. The 27 in the log is not in the script; it is the Escape read once the script is
  // used up.
  ChildResult run = Start({"--keys", "x\\0H", "--log", "log.jsonl"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(ReadFile(dir_ / "log.jsonl")),
            (std::vector<std::string>{
                "{\"event\":\"key\",\"code\":120}", "{\"event\":\"key\",\"code\":0,\"scan\":72}",
                "{\"event\":\"key\",\"code\":27}", "{\"event\":\"exit\",\"status\":0}"}));
}

TEST_F(Runner, BreakEndsWithStatus255AndNoRoutesWritten) {
  ChildResult run = Start({"--keys", "2{break}", "--log", "log.jsonl"});
  EXPECT_EQ(run.status, 255);
  // The break is echoed on standard output, and the exit is still logged, although nothing is
  // saved.
  EXPECT_EQ(run.out, "^C\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "pelgo.out"));
  EXPECT_EQ(Lines(ReadFile(dir_ / "log.jsonl")).back(), "{\"event\":\"exit\",\"status\":255}");
}

TEST_F(Runner, StepKeyStopsASearchAtThatStep) {
  // The search of sample route 1 takes about 370 steps; the key at step 60 ends it there.
  ChildResult run = Start({"--keys", "o{step=60}x", "--log", "log.jsonl"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> log = Lines(ReadFile(dir_ / "log.jsonl"));
  // Earlier beeps may come first, so only the last four events are compared. The min keeps the
  // iterator in range when the log is shorter, and the comparison then fails normally.
  std::vector<std::string> tail(log.end() - std::min<size_t>(log.size(), 4), log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "{\"event\":\"beep\",\"steps\":60}", "{\"event\":\"key\",\"code\":120}",
                      "{\"event\":\"key\",\"code\":27}", "{\"event\":\"exit\",\"status\":0}"}));
}

TEST_F(Runner, SnapshotsAreScreensInThe16ColourPalette) {
  // Vectors compare by length and order, so the file must hold exactly this palette, entry for
  // entry.
  const std::vector<uint32_t> kStandard(std::begin(pelgo::kPalette), std::end(pelgo::kPalette));
  ChildResult run = Start({"--keys", "2", "--snapshots", "shots", "--log", "log.jsonl"});
  ASSERT_EQ(run.status, 0) << run.err;
  // One snapshot for each key read, here "2" and the closing Escape, and one at the end. A
  // key-0003.png would mean an extra read.
  for (const char* name : {"key-0001.png", "key-0002.png", "last.png"}) {
    SCOPED_TRACE(name);
    Png png = ReadPng(dir_ / "shots" / name);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 640u);
    EXPECT_EQ(png.height, 480u);
    EXPECT_TRUE(png.paletted);
    EXPECT_EQ(png.palette, kStandard);
    size_t grey = 0;
    // Each comparison adds 0 or 1, so grey counts the pixels with palette index 8.
    for (uint8_t p : png.pixels) grey += p == 8;
    EXPECT_GT(grey, png.pixels.size() / 2) << "the map's dark grey background";
  }
  EXPECT_FALSE(fs::exists(dir_ / "shots" / "key-0003.png"));
  std::string log = ReadFile(dir_ / "log.jsonl");
  // The log gives the bare file name, without the "shots" directory.
  EXPECT_NE(log.find("{\"event\":\"snapshot\",\"file\":\"key-0002.png\"}"), std::string::npos);
  EXPECT_NE(log.find("{\"event\":\"snapshot\",\"file\":\"last.png\"}"), std::string::npos);
}

TEST_F(Runner, NoDisplayGivesStatus1AndOneLine) {
  ChildResult run = Start({"--no-display"});
  EXPECT_EQ(run.status, 1);
  // This must stop the test first: for empty text, find gives npos and size() - 1 wraps to the
  // same value, so the next check would pass.
  ASSERT_FALSE(run.err.empty());
  // The first newline is also the last character, which means exactly one complete line.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_FALSE(fs::exists(dir_ / "pelgo.out"));
}

TEST_F(Runner, BadCommandLinesAreUsageErrors) {
  // In order: an unknown option, a missing value, a bad escape, a missing value again, a stray
  // argument, and a step with no key after it.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"--keys"}, {"--keys", "\\q"}, {"--log"}, {"extra"}, {"--keys", "{step=5}"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ChildResult run = Start(args);
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.err.find("usage: pelgo-headless"), std::string::npos);
    // The cases share one directory, so a file saved by one would also fail those after it.
    EXPECT_FALSE(fs::exists(dir_ / "pelgo.out"));
  }
  // Requested help goes to standard output with status 0, while the usage text for an error goes
  // to standard error.
  ChildResult help = Start({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--snapshots DIR"), std::string::npos);
}

}  // namespace
