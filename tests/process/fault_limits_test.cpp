// Host limits: too many open files (4) and a read-only file system (150). Each failure is
// reported, and no file is changed.
#include <unistd.h>

#include <cerrno>

#include "fault_util.h"

namespace pelgo_test {
namespace {

constexpr int kTooManyFiles = 4;
constexpr int kReadOnlyFileSystem = 150;
constexpr int kCannotArrange = 125;  // the wrapper could not set up the fault

TEST_F(FaultTest, TooManyOpenFilesAtTheMapFile) {
  if (!kHaveShim) GTEST_SKIP() << "built without the fault shim";
  WriteFile(dir_ / "pelgo.out", "old routes\r\n");
  DirPicture before = PictureOf(dir_.path());
  // The shim lowers the open-file limit to the descriptors in use once the program is loaded
  // (a limit set before the start would stop the loader instead).
  ExpectReport(Run(WithShimFault("nofile", "", 0)), kTooManyFiles,
               "pelgo: pelgo.dat: cannot open: Too many open files");
  EXPECT_EQ(PictureOf(dir_.path()), before);
}

TEST_F(FaultTest, TooManyOpenFilesLaterInTheRun) {
  if (!kHaveShim) GTEST_SKIP() << "built without the fault shim";
  // The program holds one file at a time, so a descriptor limit cannot reach these opens:
  // the shim reports the exhaustion there.
  const struct {
    const char* call;
    const char* file;
    const char* err;
  } cases[] = {{"open", "pelgo.in", "pelgo: pelgo.in: cannot open: Too many open files"},
               {"mkostemp", "pelgo.out.", "pelgo: pelgo.out: cannot create: Too many open files"}};
  for (const auto& c : cases) {
    for (bool old_output : {true, false}) {
      SCOPED_TRACE(std::string(c.file) + (old_output ? ", old output" : ", no old output"));
      fs::remove(dir_ / "pelgo.out");
      if (old_output) WriteFile(dir_ / "pelgo.out", "old routes\r\n");
      DirPicture before = PictureOf(dir_.path());
      ExpectReport(Run(WithShimFault(c.call, c.file, EMFILE)), kTooManyFiles, c.err);
      EXPECT_EQ(PictureOf(dir_.path()), before);
    }
  }
}

TEST_F(FaultTest, ReadOnlyFileSystemRefusesTheSave) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "needs root and unshare to mount the directory read-only";
  }
  const std::string dir = dir_.path().string();
  // In a private mount namespace the directory is bound onto itself read-only (and entered
  // again, so that the working directory is on the new mount); the test's view stays writable.
  const std::string script =
      "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" \"$0\" "
      "|| exit " +
      std::to_string(kCannotArrange) + "; cd \"$0\" && exec \"$@\"";
  for (bool old_output : {true, false}) {
    SCOPED_TRACE(old_output ? "over an old file" : "no old file");
    fs::remove(dir_ / "pelgo.out");
    if (old_output) WriteFile(dir_ / "pelgo.out", "old routes\r\n");
    DirPicture before = PictureOf(dir_.path());
    ChildResult result = Run({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, dir});
    if (result.status == kCannotArrange) GTEST_SKIP() << "cannot mount: " << result.err;
    ExpectReport(result, kReadOnlyFileSystem,
                 "pelgo: pelgo.out: cannot create: Read-only file system");
    EXPECT_EQ(PictureOf(dir_.path()), before);
  }
}

}  // namespace
}  // namespace pelgo_test
