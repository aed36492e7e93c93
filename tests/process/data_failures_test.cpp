// pelgo-headless as a process: the files it reads and writes, its failure reports and
// exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "process_util.h"

namespace pelgo_test {
namespace {

// Starts the built program on real files and judges it from outside, by exit status, error line
// and the files left behind. SetUp loads the sample map and routes, WithLine spoils one line of a
// copy, and Run writes both texts and starts the child; ExpectReport then compares a failure with
// the wanted status and line. The cases of one test share a directory, so a "pelgo.out" left by
// one case is still there for the next unless the test removes it.
class DataProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    dat_ = ReadFile(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.dat");
    in_ = ReadFile(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.in");
    // A fatal failure in SetUp skips the test body, so no case cuts lines out of an empty sample.
    ASSERT_FALSE(dat_.empty());
    ASSERT_FALSE(in_.empty());
  }

  // Writes the input files (an empty optional text leaves the file out) and runs the
  // program with no keys.
  ChildResult Run(const std::string* dat, const std::string* in, ChildOptions options = {}) {
    // Both names go first, so that a null text means a missing file even when an earlier case, or
    // the test itself, created one.
    for (const char* name : {"pelgo.dat", "pelgo.in"}) fs::remove(dir_ / name);
    if (dat != nullptr) WriteFile(dir_ / "pelgo.dat", *dat);
    if (in != nullptr) WriteFile(dir_ / "pelgo.in", *in);
    // The directory and the arguments are overwritten here; a caller's options count only for the
    // other fields, such as as_nobody or file_size_limit.
    options.dir = dir_.path();
    options.args = {"--keys", ""};
    ChildResult result = RunChild(PELGO_HEADLESS_BIN, options);
    // Not an ASSERT: those return without a value, which a function that returns the result cannot
    // do.
    EXPECT_FALSE(result.timed_out);
    if (dat != nullptr) {
      EXPECT_EQ(ReadFile(dir_ / "pelgo.dat"), *dat) << "input changed";
    }
    if (in != nullptr) {
      EXPECT_EQ(ReadFile(dir_ / "pelgo.in"), *in) << "input changed";
    }
    return result;
  }

  // The sample files with line `line` (0-based) replaced.
  static std::string WithLine(const std::string& file, int line, const std::string& text) {
    size_t start = 0;
    for (int i = 0; i < line; ++i) start = file.find("\r\n", start) + 2;
    size_t end = file.find("\r\n", start);
    return file.substr(0, start) + text + file.substr(end);
  }

  TempDir dir_;
  std::string dat_, in_;
};

TEST_F(DataProcessTest, NormalRunWritesTheRoutesBackInCanonicalForm) {
  ChildResult sample = Run(&dat_, &in_);
  EXPECT_EQ(sample.status, 0);
  EXPECT_EQ(sample.out, "");
  EXPECT_EQ(sample.err, "");
  EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), in_) << "the sample is already canonical";
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"pelgo.dat", "pelgo.in", "pelgo.out"}));

  // Four routes in loose spelling: blanks before a number, text after it, a plus sign, hex ($11 is
  // 17), an empty line, a lone CR as a line end, and a last line with no end. The output keeps
  // just the numbers, one to a line.
  const std::string loose = "  2 first route\r\n+5\r\n$11 hex\r\n\r\n1\r3\r\n0 empty\r\n1\r\n120";
  ChildResult rewritten = Run(&dat_, &loose);
  EXPECT_EQ(rewritten.status, 0);
  EXPECT_EQ(rewritten.out, "");
  EXPECT_EQ(rewritten.err, "");
  EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), "2\r\n5\r\n17\r\n1\r\n3\r\n0\r\n1\r\n120\r\n");
}

TEST_F(DataProcessTest, MissingFilesAreReportedAtTheirOpen) {
  // A FIFO without a writer: opening it would block, so a timeout shows it was opened.
  ASSERT_EQ(mkfifo((dir_ / "pelgo.in").c_str(), 0644), 0);
  // Run would remove the FIFO, so the child is started directly. There is no pelgo.dat yet, and
  // the program must stop at that.
  ChildOptions call;
  call.dir = dir_.path();
  call.args = {"--keys", ""};
  ChildResult no_map = RunChild(PELGO_HEADLESS_BIN, call);
  ASSERT_FALSE(no_map.timed_out) << "pelgo.in was opened";
  std::string map_report =
      ExpectReport(no_map, 2, "pelgo: pelgo.dat: cannot open: No such file or directory");
  fs::remove(dir_ / "pelgo.in");

  ChildResult no_routes = Run(&dat_, nullptr);
  std::string routes_report =
      ExpectReport(no_routes, 2, "pelgo: pelgo.in: cannot open: No such file or directory");
  EXPECT_NE(map_report, routes_report) << "each open has its own check";
  EXPECT_FALSE(fs::exists(dir_ / "pelgo.out"));
}

TEST_F(DataProcessTest, MalformedNumbersEndTheProgramAtTheirRecordOrLine) {
  // Line indexes depend on the sample's layout: in pelgo.in, 0 and 78 hold counts while 3, 6 and
  // 123 hold addresses. The long token has 33 bytes, of which the report quotes the first 32, so
  // the final 8 is missing from it.
  const struct {
    const char* what;
    std::string dat, in;
    bool in_missing;  // a later failure that must never be reached
    std::string err;
  } cases[] = {
      {"map record 1", WithLine(dat_, 0, "0 3x8 262 Depot"), in_, false,
       "pelgo: pelgo.dat line 1: malformed number \"3x8\""},
      {"map record 121", WithLine(dat_, 120, "120 1 2,"), in_, false,
       "pelgo: pelgo.dat line 121: malformed number \"2,\""},
      {"map, before a missing pelgo.in", WithLine(dat_, 5, "5, 10 10"), "", true,
       "pelgo: pelgo.dat line 6: malformed number \"5,\""},
      {"route count", dat_, WithLine(in_, 0, "ten"), false,
       "pelgo: pelgo.in line 1: malformed number \"ten\""},
      {"route 4 count", dat_, WithLine(in_, 78, "$"), false,
       "pelgo: pelgo.in line 79: malformed number \"$\""},
      {"route address", dat_, WithLine(in_, 3, "-+5"), false,
       "pelgo: pelgo.in line 4: malformed number \"-+5\""},
      {"last route address", dat_, WithLine(in_, 123, "$80000000"), false,
       "pelgo: pelgo.in line 124: malformed number \"$80000000\""},
      {"token of 32 bytes, not printable ones shown escaped", dat_,
       WithLine(in_, 6, std::string(31, '7') + "\xe9" + "8"), false,
       "pelgo: pelgo.in line 7: malformed number \"" + std::string(31, '7') + "\\xE9\""},
  };
  std::map<std::string, std::string> reports;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Run leaves this file alone; without the removal, one case's output would fail the cases
    // after it.
    fs::remove(dir_ / "pelgo.out");
    ChildResult result = Run(&c.dat, c.in_missing ? nullptr : &c.in);
    reports[c.what] = ExpectReport(result, 106, c.err);
    EXPECT_FALSE(fs::exists(dir_ / "pelgo.out"));
  }
  // Record 1 fails at its x, record 121 at its y and record 6 at its index, so the three numbers
  // of a record must share one report. Counts and addresses each have their own.
  EXPECT_EQ(reports["map record 1"], reports["map record 121"]);
  EXPECT_EQ(reports["map record 1"], reports["map, before a missing pelgo.in"]);
  EXPECT_EQ(reports["route count"], reports["route 4 count"]);
  EXPECT_EQ(reports["route address"], reports["last route address"]);
  EXPECT_NE(reports["route count"], reports["route address"]);
  EXPECT_NE(reports["map record 1"], reports["route count"]);
}

TEST_F(DataProcessTest, ValuesOutsideTheTablesAreRangeErrors) {
  // The report quotes the token when its spelling differs from the value: $79 is 7 * 16 + 9 = 121,
  // and 65657 - 65536 = 121 after the cut to 16 bits. With the coordinates on the next line, the
  // index's own line is still the one named.
  const struct {
    const char* what;
    std::string dat, in;
    const char* err;
  } cases[] = {
      {"map index 121", WithLine(dat_, 40, "121 5 5"), in_,
       "pelgo: pelgo.dat line 41: map index 121 is outside 0..120"},
      {"map index -1", WithLine(dat_, 40, "-1 5 5"), in_,
       "pelgo: pelgo.dat line 41: map index -1 is outside 0..120"},
      {"map index on the line before its coordinates", WithLine(dat_, 40, "$79\r\n5 5"), in_,
       "pelgo: pelgo.dat line 41: map index \"$79\" reads as 121, outside 0..120"},
      {"route count 121", dat_, WithLine(in_, 0, "121"),
       "pelgo: pelgo.in line 1: route count 121 is outside 0..120"},
      {"route count -1", dat_, WithLine(in_, 11, "-1"),
       "pelgo: pelgo.in line 12: route count -1 is outside 0..120"},
      {"route address 121", dat_, WithLine(in_, 1, "121"),
       "pelgo: pelgo.in line 2: address 121 is outside 0..120"},
      {"route address 65657 (121 in 16 bits)", dat_, WithLine(in_, 1, "65657"),
       "pelgo: pelgo.in line 2: address \"65657\" reads as 121, outside 0..120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectReport(Run(&c.dat, &c.in), 201, c.err);
    EXPECT_FALSE(fs::exists(dir_ / "pelgo.out"));
  }
}

TEST_F(DataProcessTest, ReadOnlyOutputIsAccessDeniedAndUnchanged) {
  // Root passes over permission bits, so the child must run as another user for the mode to
  // matter.
  bool as_root = geteuid() == 0;
  if (as_root && !HaveSetpriv()) GTEST_SKIP() << "setpriv is needed to run as another user";
  // Anyone may write in the directory, so only the mode of the old file can refuse the save. A
  // rename over it would succeed, yet the program must report access denied.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  WriteFile(dir_ / "pelgo.out", "old routes\r\n");
  ASSERT_EQ(chmod((dir_ / "pelgo.out").c_str(), 0444), 0);
  ChildOptions options;
  options.as_nobody = as_root;
  ChildResult result = Run(&dat_, &in_, options);
  ExpectReport(result, 5, "pelgo: pelgo.out: cannot create: Permission denied");
  EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), "old routes\r\n");
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"pelgo.dat", "pelgo.in", "pelgo.out"}));
}

TEST_F(DataProcessTest, DiskFullWhileSavingLeavesTheOldOutput) {
  const struct {
    const char* what;
    // A limit of 0 is a real limit: not even the first byte fits.
    long limit;  // bytes the new file may hold
    bool old_file;
  } cases[] = {
      {"at a full buffer, over an old file", 100, true},
      {"at the close, over an old file", 500, true},
      {"no old file", 0, false},
  };
  // The sample is saved back byte for byte, so it must be longer than the largest limit, or that
  // case would save without failing.
  ASSERT_GT(in_.size(), 500u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "pelgo.out");
    if (c.old_file) WriteFile(dir_ / "pelgo.out", "old routes\r\n");
    ChildOptions options;
    options.file_size_limit = c.limit;
    ExpectReport(Run(&dat_, &in_, options), 101,
                 "pelgo: pelgo.out: cannot write: No space left on device");
    if (c.old_file) {
      EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), "old routes\r\n");
      // The exact listing also shows that no partly written temporary file stays behind.
      EXPECT_EQ(ListDir(dir_.path()),
                (std::vector<std::string>{"pelgo.dat", "pelgo.in", "pelgo.out"}));
    } else {
      EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"pelgo.dat", "pelgo.in"}));
    }
  }
}

}  // namespace
}  // namespace pelgo_test
