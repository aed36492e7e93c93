// Access denied (5) on each input and on the directory when saving, as an unprivileged user.
// Nothing is changed: the inputs, an old "pelgo.out", and no temporary file is left.
#include <sys/stat.h>
#include <unistd.h>

#include "fault_util.h"

namespace pelgo_test {
namespace {

constexpr int kAccessDenied = 5;

TEST_F(FaultTest, AccessDeniedOnEachFileAndOnTheDirectory) {
  bool as_root = geteuid() == 0;
  if (as_root && !HaveSetpriv()) GTEST_SKIP() << "setpriv is needed to run as another user";
  const struct {
    const char* what;
    mode_t dat, in, dir;
    bool old_output;  // a writable "pelgo.out" exists
    const char* err;
  } cases[] = {
      {"map unreadable", 0000, 0644, 0777, true,
       "pelgo: pelgo.dat: cannot open: Permission denied"},
      {"routes unreadable", 0644, 0000, 0777, true,
       "pelgo: pelgo.in: cannot open: Permission denied"},
      {"directory not writable, no old output", 0644, 0644, 0555, false,
       "pelgo: pelgo.out: cannot create: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    fs::remove(dir_ / "pelgo.out");
    if (c.old_output) {
      WriteFile(dir_ / "pelgo.out", "old routes\r\n");
      ASSERT_EQ(chmod((dir_ / "pelgo.out").c_str(), 0666), 0);
    }
    ASSERT_EQ(chmod((dir_ / "pelgo.dat").c_str(), c.dat), 0);
    ASSERT_EQ(chmod((dir_ / "pelgo.in").c_str(), c.in), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), c.dir), 0);
    DirPicture before = PictureOf(dir_.path());
    ExpectReport(Run({}, as_root), kAccessDenied, c.err);
    EXPECT_EQ(PictureOf(dir_.path()), before);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir_ / "pelgo.dat").c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir_ / "pelgo.in").c_str(), 0644), 0);
  }
}

}  // namespace
}  // namespace pelgo_test
