// The headless host: key scripts, step-triggered keys, the end of the script, beeps, the log
// and the exit trap.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/host.h"

namespace pelgo {
namespace {

// The step count of a search, as the optimiser would keep it.
int32_t steps = 0;

// The host is handed the address of steps, so a test moves a search along just by assigning to it;
// step keys and logged beeps follow that value. TearDown withdraws the pointer again.
class HeadlessHost : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessReset();
    steps = 0;
    HostFollowSteps(&steps);
  }
  void TearDown() override {
    HeadlessReset();
    HostFollowSteps(nullptr);
  }
  void SetKeys(const char* script) {
    char error[128] = "";
    // ASSERT leaves only this helper when a script is refused; the test that called it goes on.
    ASSERT_TRUE(HeadlessSetKeys(script, error, sizeof error)) << script << ": " << error;
  }
};

// Key as text: "B" for break, "0:72" for an extended key, else the code.
std::string Describe(const HostKey& key) {
  // Break is looked at first because such a key is told by its flag. A code of 0 then means that
  // the scan code says which key it is.
  if (key.Break) return "B";
  if (key.Code == 0) return "0:" + std::to_string(key.Scan);
  return std::to_string(key.Code);
}

TEST_F(HeadlessHost, ParsesScripts) {
  struct Case {
    const char* script;
    std::vector<std::string> keys;
  };
  // Backslashes are doubled for C++, so "\\e" is the two characters \e of the script. The row
  // "\xe9" is different: it puts the raw byte itself into the script, and it must come out as 233,
  // not negative.
  const Case cases[] = {
      {"", {}},
      {"o2", {"111", "50"}},
      {"\\e\\\\\\{", {"27", "92", "123"}},
      {"\\x41\\xfF\\x00\\x47", {"65", "255", "0:71"}},  // \x00 is code 0 too: a scan follows
      {"\\0H\\0\\x86", {"0:72", "0:134"}},
      {"a{break}b", {"97", "B", "98"}},
      {"}", {"125"}},
      {"\xe9", {"233"}},
      {"{step=5}x", {"120"}},
      {"{step=3}{break}", {"B"}},
      {"{step=7}\\0P", {"0:80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    HeadlessReset();
    char error[128] = "";
    ASSERT_TRUE(HeadlessSetKeys(c.script, error, sizeof error)) << error;
    std::vector<std::string> got;
    // Reads just as many keys as are expected; the read after the loop must then give the Escape
    // that follows the end, which shows that no key was left over.
    for (size_t i = 0; i < c.keys.size(); ++i) got.push_back(Describe(HostWaitKey()));
    EXPECT_EQ(got, c.keys);
    EXPECT_EQ(Describe(HostWaitKey()), "27") << "the script should be used up";
  }
}

TEST_F(HeadlessHost, RejectsMalformedScripts) {
  // A step must be a number that fits and must be followed by a key, not by the end or by another
  // step. An extended key needs its scan byte straight after the \0.
  const char* const bad[] = {
      "\\",
      "\\q",
      "\\x4",
      "\\xg1",
      "{",
      "{brake}",
      "{step=}a",
      "{step=x}a",
      "{step=-1}a",
      "{step=5}",
      "{step=1}{step=2}a",
      "{step=99999999999}a",
      "\\0",
      "\\0{break}",
      "\\0{step=1}a",
  };
  for (const char* script : bad) {
    char error[128] = "";
    EXPECT_FALSE(HeadlessSetKeys(script, error, sizeof error)) << script;
    EXPECT_NE(error[0], '\0') << script;
  }
}

TEST_F(HeadlessHost, PlainKeysWaitForABlockingRead) {
  SetKeys("ab");
  // However high the count, a key without a step does not become waiting; only a blocking read
  // delivers it.
  steps = 1000000;
  EXPECT_FALSE(HostKeyWaiting());
  EXPECT_EQ(HostWaitKey().Code, 'a');
  EXPECT_FALSE(HostKeyWaiting());
}

TEST_F(HeadlessHost, StepKeyArrivesOnceTheStepCountIsReached) {
  SetKeys("o{step=40}x{step=10}{break}");
  EXPECT_EQ(HostWaitKey().Code, 'o');
  // The threshold is inclusive: with step=40 nothing is waiting at 39, and the key is there at 40.
  for (int32_t n : {0, 1, 39}) {
    steps = n;
    EXPECT_FALSE(HostKeyWaiting()) << n;
  }
  steps = 40;
  EXPECT_TRUE(HostKeyWaiting());
  EXPECT_TRUE(HostKeyWaiting()) << "stays waiting until read";
  EXPECT_EQ(HostWaitKey().Code, 'x');
  // The count has long passed 10, so the break is waiting at once.
  EXPECT_TRUE(HostKeyWaiting());
  EXPECT_TRUE(HostWaitKey().Break);
  EXPECT_FALSE(HostKeyWaiting());
}

// A blocking read does not wait for the count: at step 3 of 500 the key is not waiting, yet
// HostWaitKey returns it.
TEST_F(HeadlessHost, StepKeyOutsideARunIsTypedAtTheNextRead) {
  SetKeys("{step=500}d");
  steps = 3;
  EXPECT_FALSE(HostKeyWaiting());
  EXPECT_EQ(HostWaitKey().Code, 'd');
}

TEST_F(HeadlessHost, EndOfScriptIsEscapeForever) {
  SetKeys("a");
  EXPECT_EQ(HostWaitKey().Code, 'a');
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(HostKeyWaiting());
    HostKey key = HostWaitKey();
    EXPECT_FALSE(key.Break);
    EXPECT_EQ(key.Code, 27);
  }
  // One key of the script and three Escapes: those given after the end are counted as well.
  EXPECT_EQ(HeadlessKeysRead(), 4);
}

TEST_F(HeadlessHost, DropKeysDropsOnlyArrivedKeys) {
  SetKeys("{step=5}a{step=5}b{step=9}c");
  steps = 6;
  // At step 6 both keys marked 5 have arrived and are dropped, while c, marked 9, stays in the
  // script.
  HostDropKeys();
  EXPECT_FALSE(HostKeyWaiting());
  EXPECT_EQ(HostWaitKey().Code, 'c') << "c had not arrived and is still to be typed";
}

TEST_F(HeadlessHost, LogsKeysBeepsAndExitAndTrapsTheExit) {
  // A writable array, since mkstemp fills in the X characters in place. The descriptor is closed
  // at once because the log is opened by its path.
  char path[] = "/tmp/pelgo-headless-log-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(HeadlessSetLog(path));
  SetKeys("o\\0H{break}");
  HostWaitKey();
  steps = 9;
  HostBeep(400, 40);
  steps = 12;
  HostBeep(400, 40);
  HostWaitKey();
  HostWaitKey();
  EXPECT_EQ(HeadlessBeepCount(), 2);
  EXPECT_EQ(HeadlessBeepSteps(0), 9);
  EXPECT_EQ(HeadlessBeepSteps(1), 12);

  std::jmp_buf trap;
  HeadlessExitTrap = &trap;
  // setjmp gives 0 the first time. HostExit(255) then jumps back here with the status plus one,
  // 256, which keeps an exit with status 0 apart from the first pass.
  int jumped = setjmp(trap);
  if (jumped == 0) HostExit(255);
  // The trap is a local variable, so the pointer must not outlive this test.
  HeadlessExitTrap = nullptr;
  EXPECT_EQ(jumped, 256);

  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  // The log is read before TearDown resets the host, so each event must have reached the file by
  // now. An extended key is logged with its scan code, a break without any code.
  EXPECT_EQ(log.str(),
            "{\"event\":\"key\",\"code\":111}\n"
            "{\"event\":\"beep\",\"steps\":9}\n"
            "{\"event\":\"beep\",\"steps\":12}\n"
            "{\"event\":\"key\",\"code\":0,\"scan\":72}\n"
            "{\"event\":\"key\",\"break\":true}\n"
            "{\"event\":\"exit\",\"status\":255}\n");
  std::remove(path);
}

TEST_F(HeadlessHost, NoDisplayMakesOpeningTheScreenFail) {
  EXPECT_TRUE(HostOpenScreen());
  HostCloseScreen();
  HeadlessSetNoDisplay(true);
  EXPECT_FALSE(HostOpenScreen());
  EXPECT_NE(std::string(HostScreenError()).find("display"), std::string::npos);
}

}  // namespace
}  // namespace pelgo
