// The CPUs the process may use: the quota files read, the cgroup found from /proc's texts, and
// the quotas of the cgroups above it.
#include "platform/cpus.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "process_util.h"

namespace pelgo {
namespace {

// A fraction of a CPU counts as a whole one: 150000 of every 100000 is 1.5, so 2, and 200001 gives
// 3 where 200000 gives 2. Zero stands for "no quota", which covers both "max" and any text not of
// the exact form: two positive numbers with one space between them, and at most a newline after. A
// number too large for 64 bits is refused too, not wrapped.
TEST(CpusTest, CpuMaxGivesItsQuotaRoundedUp) {
  const struct {
    const char* text;
    int cpus;
  } cases[] = {
      {"max 100000\n", 0},
      {"150000 100000\n", 2},
      {"100000 100000\n", 1},
      {"200000 100000\n", 2},
      {"200001 100000\n", 3},
      {"1 100000\n", 1},
      {"50000 50000", 1},
      {"1000000 100000\n", 10},
      {"", 0},
      {"\n", 0},
      {"150000\n", 0},
      {"150000 0\n", 0},
      {"0 100000\n", 0},
      {"-1 100000\n", 0},
      {"150000 100000 7\n", 0},
      {"150000  100000\n", 0},
      {"99999999999999999999 100000\n", 0},
      {"max\n", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CpusOfCpuMax(c.text), c.cpus) << '"' << c.text << '"';
  }
}

// The same rounding with quota and period in separate files: 400001 over 100000 gives 5. A quota
// of -1 means unlimited, so 0, and an empty, non-positive or malformed text on either side also
// gives 0.
TEST(CpusTest, CfsQuotaGivesItsQuotaRoundedUp) {
  const struct {
    const char* quota;
    const char* period;
    int cpus;
  } cases[] = {
      {"-1\n", "100000\n", 0},     {"150000\n", "100000\n", 2},   {"50000\n", "100000\n", 1},
      {"400000\n", "100000\n", 4}, {"400001", "100000", 5},       {"", "100000\n", 0},
      {"150000\n", "", 0},         {"150000\n", "0\n", 0},        {"150000\n", "-1\n", 0},
      {"15x\n", "100000\n", 0},    {"150000 1\n", "100000\n", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CpusOfCfsQuota(c.quota, c.period), c.cpus)
        << '"' << c.quota << "\" \"" << c.period << '"';
  }
}

// Mount table lines as the kernel writes them.
constexpr const char* kUnifiedAtRoot =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";
// cpuacct stands before cpu here, so a search for the bare text "cpu" would stop at the wrong
// mount; the controller's whole name has to match.
constexpr const char* kHybrid =
    "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime shared:9 master:2 - cgroup2 cgroup2 rw\n";
// Both controllers share one hierarchy, so cpu has to be found as an item of a comma-separated
// list.
constexpr const char* kV1Together =
    "40 30 0:35 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:17 - cgroup cgroup "
    "rw,cpu,cpuacct\n";
// The fourth field, /docker/abc, is the cgroup that appears at the mount point. It has to be taken
// off the process's cgroup path: /docker/abc/job is then /sys/fs/cgroup/job.
constexpr const char* kDockerUnified =
    "612 600 0:26 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n";

// The mount's root is matched by whole path components: /docker/abcd is not below /docker/abc, so
// the mount point itself is the answer. A trailing slash, as in /user.slice/, is dropped from the
// result.
TEST(CpusTest, CgroupOfTheCpuControllerIsFoundBelowItsMount) {
  const struct {
    const char* what;
    const char* cgroups;
    const char* mountinfo;
    bool unified;
    const char* dir;  // null: none found
    const char* mount;
  } cases[] = {
      {"unified, a session", "0::/user.slice/user-1000.slice/session-2.scope\n", kUnifiedAtRoot,
       true, "/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope", "/sys/fs/cgroup"},
      {"unified, own namespace", "0::/\n", kUnifiedAtRoot, true, "/sys/fs/cgroup",
       "/sys/fs/cgroup"},
      {"unified, the container's cgroup mounted", "0::/docker/abc\n", kDockerUnified, true,
       "/sys/fs/cgroup", "/sys/fs/cgroup"},
      {"unified, below the container's", "0::/docker/abc/job\n", kDockerUnified, true,
       "/sys/fs/cgroup/job", "/sys/fs/cgroup"},
      {"unified, outside what is mounted", "0::/docker/abcd\n", kDockerUnified, true,
       "/sys/fs/cgroup", "/sys/fs/cgroup"},
      {"hybrid, v1's cpu, not cpuacct", "2:cpuacct:/a\n1:cpu:/b\n0::/c\n", kHybrid, false,
       "/sys/fs/cgroup/cpu/b", "/sys/fs/cgroup/cpu"},
      {"hybrid, the unified one", "2:cpuacct:/a\n1:cpu:/b\n0::/c\n", kHybrid, true,
       "/sys/fs/cgroup/unified/c", "/sys/fs/cgroup/unified"},
      {"v1, cpu with cpuacct", "5:memory:/m\n4:cpu,cpuacct:/user.slice/\n", kV1Together, false,
       "/sys/fs/cgroup/cpu,cpuacct/user.slice", "/sys/fs/cgroup/cpu,cpuacct"},
      {"v1, no cpu controller in the cgroups", "2:cpuacct:/a\n0::/c\n", kHybrid, false, nullptr,
       ""},
      {"v1, the cpu controller not mounted", "1:cpu:/b\n", kUnifiedAtRoot, false, nullptr, ""},
      {"unified, not in one", "4:cpu,cpuacct:/x\n", kV1Together, true, nullptr, ""},
      {"unified, not mounted", "0::/x\n", kV1Together, true, nullptr, ""},
      {"nothing", "", "", true, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One size is passed for both buffers, so they must be equally long.
    char dir[PATH_MAX] = "", mount[PATH_MAX] = "";
    bool found = FindCpuCgroup(c.cgroups, c.mountinfo, c.unified, dir, mount, sizeof dir);
    ASSERT_EQ(found, c.dir != nullptr) << dir;
    if (!found) continue;
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(mount, c.mount);
  }
}

// A cgroup tree in a temporary directory: `mount`/a/b/c, quota files where a case puts them.
class CgroupTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    std::filesystem::create_directories(root_.path() / "mount" / "a" / "b" / "c");
  }
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the next Quota call reads it. An existing file is overwritten.
  void Put(const char* below, const char* name, const char* text) {
    std::ofstream(root_.path() / "mount" / below / name) << text;
  }
  int Quota(bool unified, const char* below) {
    return CgroupQuotaCpus(unified, (root_.path() / "mount" / below).c_str(),
                           (root_.path() / "mount").c_str());
  }
  pelgo_test::TempDir root_;
};

// The steps build on each other: each Put adds to the files left by those before it.
TEST_F(CgroupTreeTest, FewestCpusOfTheCgroupAndThoseAboveItUpToTheMount) {
  EXPECT_EQ(Quota(true, "a/b/c"), 0) << "no quota anywhere";
  Put("a", "cpu.max", "300000 100000\n");
  // A cgroup without a limit must not end the walk up, or the 3 CPUs set on "a" would be missed.
  Put("a/b", "cpu.max", "max 100000\n");
  EXPECT_EQ(Quota(true, "a/b/c"), 3) << "the quota of a cgroup above";
  Put("a/b/c", "cpu.max", "500000 100000\n");
  EXPECT_EQ(Quota(true, "a/b/c"), 3) << "the fewest";
  Put(".", "cpu.max", "100000 100000\n");
  EXPECT_EQ(Quota(true, "a/b/c"), 1) << "the mount point's own";
  // Removed first, since its 1 CPU would hide whether the file written next, one level above the
  // mount, is read.
  std::filesystem::remove(root_.path() / "mount" / "cpu.max");
  std::ofstream(root_.path() / "cpu.max") << "100000 100000\n";
  EXPECT_EQ(Quota(true, "a/b/c"), 3) << "nothing above the mount";

  // The cpu.max files stay in place. With unified false they must not count, or the next check
  // would give 3.
  Put("a/b", "cpu.cfs_quota_us", "250000\n");
  EXPECT_EQ(Quota(false, "a/b/c"), 0) << "a v1 quota without its period";
  Put("a/b", "cpu.cfs_period_us", "100000\n");
  // Unlimited here, so the answer comes from a/b: 250000 over 100000 is 2.5, rounded up to 3.
  Put("a/b/c", "cpu.cfs_quota_us", "-1\n");
  Put("a/b/c", "cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(Quota(false, "a/b/c"), 3);
  EXPECT_EQ(Quota(false, "a"), 0) << "a quota below is not the cgroup's";
}

// The calling thread's mask counts: a thread pinned to one CPU may use one.
TEST(CpusTest, UsableCpusAreThoseOfTheAffinityMaskAtMost) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  const int cpus = UsableCpuCount();
  EXPECT_GE(cpus, 1);
  // Only an upper bound, because a cgroup quota on the test machine can lower the count further.
  EXPECT_LE(cpus, CPU_COUNT(&mask));
  // CPU 0 may be outside the mask, and pinning to a CPU that isn't allowed fails, so the first
  // allowed one is looked up.
  int first = 0;
  while (!CPU_ISSET(first, &mask)) ++first;
  int pinned = 0;
  // Pinning is done in a thread of its own, since pid 0 means the calling thread and the test's
  // own mask must stay as it was. The join comes before pinned is read; if pinning fails, it stays
  // 0 and the check below fails.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = UsableCpuCount();
  }).join();
  EXPECT_EQ(pinned, 1);
}

}  // namespace
}  // namespace pelgo
