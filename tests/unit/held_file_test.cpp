// The temporary file of a save, held until it is renamed: whatever catchable way the program
// ends by in the meantime removes it; once released, it is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/host.h"
#include "platform/signals.h"

namespace pelgo {
namespace {

namespace fs = std::filesystem;

class HeldFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pelgo-held-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // In the child of a death test: makes and holds the temporary.
  std::string Hold(const char* base = "pelgo.out") {
    std::string name = (dir_ / (std::string(base) + ".XXXXXX")).string();
    if (CreateHeldTemporaryFile(name.data()) < 0) _exit(120);
    return name;
  }

  bool Empty() const { return fs::is_empty(dir_); }

  fs::path dir_;
};

TEST_F(HeldFileTest, ExitRemovesIt) {
  EXPECT_EXIT(
      {
        Hold();
        HostExit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_TRUE(Empty());
}

TEST_F(HeldFileTest, SignalThatEndsTheProgramRemovesItAndStillEndsIt) {
  EXPECT_EXIT(
      {
        Hold("pelgo.dat");
        Hold("pelgo.in");
        raise(SIGUSR2);
      },
      ::testing::KilledBySignal(SIGUSR2), "");
  EXPECT_TRUE(Empty()) << "every file held goes";
  // From the kernel, not from the program itself.
  auto hold_until_the_timer = [this] {
    Hold();
    itimerval soon{{0, 0}, {0, 1000}};
    setitimer(ITIMER_REAL, &soon, nullptr);
    for (;;) pause();
  };
  EXPECT_EXIT(hold_until_the_timer(), ::testing::KilledBySignal(SIGALRM), "");
  EXPECT_TRUE(Empty());
}

TEST_F(HeldFileTest, AReleasedFileStaysAndAnIgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGUSR1, SIG_IGN);
        std::string name = Hold();
        Hold("pelgo.in");
        raise(SIGUSR1);
        ReleaseTemporaryFile(name.c_str());
        raise(SIGUSR2);  // ends the program, and leaves the released file
      },
      ::testing::KilledBySignal(SIGUSR2), "");
  ASSERT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::directory_iterator(dir_)->path().filename().string().rfind("pelgo.out.", 0), 0u)
      << "the one still held is removed, the released one stays";
}

}  // namespace
}  // namespace pelgo
