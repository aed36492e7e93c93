// The new "pelgo.out": its mode and owner, and the save in place when only the file, not its
// directory, may be written. Permissions are tried as an unprivileged user (uid 65534).
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "fault_util.h"

namespace pelgo_test {
namespace {

constexpr uid_t kNobody = 65534;

class SaveFileTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    as_root_ = geteuid() == 0;
    if (as_root_ && !HaveSetpriv()) GTEST_SKIP() << "setpriv is needed to run as another user";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  }

  // The run as the unprivileged user (or the test's own, when it is not root).
  ChildResult RunAsUser(ChildOptions options = {}) {
    options.as_nobody = as_root_;
    RunningChild child = Start({}, options);
    ChildResult result = FinishChild(child);
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  uid_t User() const { return as_root_ ? kNobody : geteuid(); }

  // The save went through: the new routes, a regular file, no temporary left.
  void ExpectSaved(const ChildResult& result) {
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), Saved());
    struct stat st {};
    ASSERT_EQ(lstat((dir_ / "pelgo.out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  }

  static struct stat StatOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  bool as_root_ = false;
};

TEST_F(SaveFileTest, NewFileTakesOnlyTheOldRegularFilesPermissionBits) {
  const fs::path out = dir_ / "pelgo.out";
  // An old file of the user's own with these bits.
  auto own_file = [&](mode_t mode) {
    WriteFile(out, "old routes\r\n");
    EXPECT_EQ(chown(out.c_str(), User(), static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(chmod(out.c_str(), mode), 0);
  };
  const struct {
    const char* what;
    std::function<void()> make_old;
    int umask;
    mode_t mode;  // of the new file
  } cases[] = {
      {"link to a directory of mode 1777",
       [&] {
         fs::create_directory(dir_ / "shared");
         chmod((dir_ / "shared").c_str(), 01777);
         fs::create_symlink("shared", out);
       },
       022, 0644},
      {"link to a device", [&] { fs::create_symlink("/dev/null", out); }, 022, 0644},
      {"a file with set-id and sticky bits", [&] { own_file(07777); }, 022, 0777},
      {"no old file, umask 077", [] {}, 077, 0600},
      {"old file 0640, umask 077", [&] { own_file(0640); }, 077, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(out);
    fs::remove_all(dir_ / "shared");
    c.make_old();
    ChildOptions options;
    options.umask = c.umask;
    ExpectSaved(RunAsUser(options));
    struct stat st = StatOf(out);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, User());
  }
  // What the links pointed to is as it was.
  fs::remove(out);
  EXPECT_EQ(StatOf("/dev/null").st_mode & 07777, 0666u);
  EXPECT_TRUE(S_ISCHR(StatOf("/dev/null").st_mode));
}

TEST_F(SaveFileTest, RootSaveKeepsTheOldFilesOwnerAndGroup) {
  if (!as_root_) GTEST_SKIP() << "needs root";
  const fs::path out = dir_ / "pelgo.out";
  const struct { mode_t old_mode, mode; } cases[] = {{0640, 0640}, {06777, 0777}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_mode);
    WriteFile(out, "old routes\r\n");
    ASSERT_EQ(chown(out.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(out.c_str(), c.old_mode), 0);
    ExpectSaved(Run({}));
    struct stat st = StatOf(out);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // The user's own next save still goes through.
    ExpectSaved(RunAsUser());
  }
}

TEST_F(SaveFileTest, AUserKeepsTheOldFilesGroupWhereAllowed) {
  if (!as_root_) GTEST_SKIP() << "needs root to give the file to another owner";
  const fs::path out = dir_ / "pelgo.out";
  constexpr gid_t kGroup = 100;
  const struct {
    const char* groups;  // of the user
    gid_t gid;           // of the new file
  } cases[] = {{"100", kGroup}, {"", kNobody}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups);
    WriteFile(out, "old routes\r\n");
    ASSERT_EQ(chown(out.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    ChildOptions options;
    options.nobody_groups = c.groups;
    ExpectSaved(RunAsUser(options));
    struct stat st = StatOf(out);
    EXPECT_EQ(st.st_uid, kNobody) << "a user may not give a file away";
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
  }
}

TEST_F(SaveFileTest, InPlaceOnlyWhenTheDirectoryIsClosedButTheFileIsNot) {
  const fs::path out = dir_ / "pelgo.out";
  const struct {
    const char* what;
    mode_t dir;
    bool link;      // pelgo.out is a link to a writable file in the directory
    bool in_place;  // else a new file (or, with in_place false and failure set, nothing)
    int failure;
  } cases[] = {
      {"directory closed, file writable", 0555, false, true, 0},
      {"directory open, file writable", 0777, false, false, 0},
      {"directory closed, a link to a writable file", 0555, true, false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    fs::remove(out);
    fs::remove(dir_ / "target");
    WriteFile(c.link ? dir_ / "target" : out, "old routes\r\n");
    ASSERT_EQ(chmod((c.link ? dir_ / "target" : out).c_str(), 0666), 0);
    if (c.link) fs::create_symlink("target", out);
    ASSERT_EQ(chmod(dir_.path().c_str(), c.dir), 0);
    struct stat before = StatOf(out);
    DirPicture picture = PictureOf(dir_.path());
    ChildResult result = RunAsUser();
    if (c.failure != 0) {
      ExpectReport(result, c.failure, "pelgo: pelgo.out: cannot create: Permission denied");
      EXPECT_EQ(PictureOf(dir_.path()), picture);
      EXPECT_TRUE(S_ISLNK(StatOf(out).st_mode));
      continue;
    }
    ExpectSaved(result);
    struct stat after = StatOf(out);
    EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
    EXPECT_EQ(ListDir(dir_.path()),
              (std::vector<std::string>{"pelgo.dat", "pelgo.in", "pelgo.out"}));
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
}

}  // namespace
}  // namespace pelgo_test
