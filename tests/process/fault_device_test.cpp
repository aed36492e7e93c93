// Device errors (162) injected with the LD_PRELOAD shim: while reading either input, and at
// every step of the save. The inputs never change, and a failed save leaves "pelgo.out" as it
// was and no temporary file behind.
#include <cerrno>

#include "fault_util.h"

namespace pelgo_test {
namespace {

constexpr int kDeviceError = 162;

TEST_F(FaultTest, DeviceErrorWhileSavingKeepsTheOldOutput) {
  if (!kHaveShim) GTEST_SKIP() << "built without the fault shim";
  // Every call of the save through which the device can fail, in the order they come.
  const char* calls[] = {"write", "fsync", "close", "rename"};
  for (const char* call : calls) {
    for (bool old_output : {true, false}) {
      SCOPED_TRACE(std::string(call) + (old_output ? ", over an old file" : ", no old file"));
      fs::remove(dir_ / "pelgo.out");
      if (old_output) WriteFile(dir_ / "pelgo.out", "old routes\r\n");
      DirPicture before = PictureOf(dir_.path());
      ExpectReport(Run(WithShimFault(call, "pelgo.out.", EIO)), kDeviceError,
                   "pelgo: pelgo.out: cannot write: Input/output error");
      EXPECT_EQ(PictureOf(dir_.path()), before);
    }
  }
}

TEST_F(FaultTest, SyncThatTheFileSystemCannotDoCountsAsDone) {
  if (!kHaveShim) GTEST_SKIP() << "built without the fault shim";
  for (int err : {EINVAL, ENOTSUP, EOPNOTSUPP}) {
    SCOPED_TRACE(err);
    WriteFile(dir_ / "pelgo.out", "old routes\r\n");
    ChildResult result = Run(WithShimFault("fsync", "pelgo.out.", err));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(dir_ / "pelgo.out"), Saved());
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  }
}

TEST_F(FaultTest, DeviceErrorWhileReadingEndsTheProgramAtLoad) {
  if (!kHaveShim) GTEST_SKIP() << "built without the fault shim";
  WriteFile(dir_ / "pelgo.out", "old routes\r\n");
  DirPicture before = PictureOf(dir_.path());
  for (const char* file : {"pelgo.dat", "pelgo.in"}) {
    SCOPED_TRACE(file);
    ExpectReport(Run(WithShimFault("read", file, EIO)), kDeviceError,
                 std::string("pelgo: ") + file + " line 1: cannot read: Input/output error");
    EXPECT_EQ(PictureOf(dir_.path()), before);
  }
}

TEST_F(FaultTest, ShimWithoutAMatchingFileChangesNothing) {
  if (!kHaveShim) GTEST_SKIP() << "built without the fault shim";
  ChildResult result = Run(WithShimFault("write", "no-such-file", EIO));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(ReadFile(dir_ / "pelgo.out").empty());
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"pelgo.dat", "pelgo.in", "pelgo.out"}));
}

}  // namespace
}  // namespace pelgo_test
