// The CPUs this process may use: those of its affinity mask, no more than a cgroup's CPU quota
// allows where one is set. Read once at start-up; the text readers are apart so that they are
// tested on their own.
#pragma once
#include <cstddef>

namespace pelgo {

// The CPUs the process may run on (its affinity mask), and no more than the CPU quota of its
// cgroup or of any cgroup above it (v2 cpu.max, v1 cpu.cfs_quota_us), rounded up; at least 1.
int UsableCpuCount();

// The CPUs a quota gives, rounded up; 0 when the text sets no quota or is not one.
// cgroup v2 cpu.max: "max 100000" (none), "150000 100000" (2).
int CpusOfCpuMax(const char* text);
// cgroup v1: cpu.cfs_quota_us ("-1": none) and cpu.cfs_period_us.
int CpusOfCfsQuota(const char* quota, const char* period);

// The directory of this process's cgroup of the CPU controller, from the text of
// /proc/self/cgroup and of /proc/self/mountinfo: the unified hierarchy's (`unified`) or the
// one of v1's that holds the cpu controller. `mount` receives the mount point above which the
// quotas are not read. False when there is none.
bool FindCpuCgroup(const char* cgroups, const char* mountinfo, bool unified, char* dir, char* mount,
                   size_t size);
// The fewest CPUs the quotas of `dir` and of each directory above it up to `mount` give; 0 when
// none sets one.
int CgroupQuotaCpus(bool unified, const char* dir, const char* mount);

}  // namespace pelgo
