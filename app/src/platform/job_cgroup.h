#pragma once
// Control groups for bounded jobs: the groups Elvast makes itself where this
// computer lets it, and what any group of a job holds, read from its files.
//
// Elvast's own groups are found from this process's own: cgroup v2 where its
// group is writable (a delegated slice, or the unified tree as root; even with
// no controller to hand down, a v2 group ends its processes at once through
// `cgroup.kill`), cgroup v1 hierarchies where they are writable (as root).
// Each job's group is named after the process that made it, so a later start
// can find the groups a dead owner left and end what is still in them.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/job_limits.h"

namespace elvast {

// What the limit files of a job's groups say; absent: no such bound.
struct GroupLimits {
  std::optional<std::uint64_t> tasks;
  std::optional<std::uint64_t> memory_bytes;
  std::optional<std::uint64_t> cpu_usec_per_second;
};

// Whether the groups hold `limits` exactly as asked, one answer per kind.
bool holds_tasks(const GroupLimits& held, const JobLimits& limits);
bool holds_memory(const GroupLimits& held, const JobLimits& limits);
bool holds_cpus(const GroupLimits& held, const JobLimits& limits);

// The limits held by those control groups of process `pid` whose folder is
// named `name` (the groups a service manager made for a scope of that name).
// Groups of other names, such as the one the process was in before, count
// for nothing.
GroupLimits limits_of_groups_named(pid_t pid, std::string_view name);

// The cgroup v2 folder of process `pid` when it is named `name`.
std::optional<std::filesystem::path> unified_group_named(pid_t pid, std::string_view name);

// Ends every process of a cgroup v2 group at once; false when the group
// cannot be told to (no `cgroup.kill`, not writable).
bool kill_unified_group(const std::filesystem::path& folder);

// Why Elvast's own groups could not hold a limit.
enum class OwnGroupGap {
  no_group,       // this computer lets Elvast make no control group at all
  no_controller,  // its groups have no controller for that limit
};

class JobCgroup {
 public:
  // Makes the groups that hold what `wanted` asks and this computer allows,
  // and moves process `pid` into them. `unified`: whether a cgroup v2 group
  // may be used (not for a process in a service manager's scope, which it
  // would leave). `name` names the groups' folders; by default a name of
  // this process's own that a later start can tell as abandoned. Never
  // fails: what cannot be had is absent from `held`.
  static JobCgroup create(pid_t pid, const JobLimits& wanted, bool unified, std::string_view name = {});
  // Whether this computer lets Elvast make any control group.
  static bool available();

  JobCgroup() = default;
  JobCgroup(JobCgroup&&) noexcept = default;
  JobCgroup& operator=(JobCgroup&&) noexcept = default;
  ~JobCgroup() { end(); }

  const GroupLimits& held() const { return held_; }
  bool empty() const { return folders_.empty(); }
  // Ends every process in the groups at once: through `cgroup.kill`, or by
  // freezing the group, killing what it lists and thawing it, so that a
  // process forking without pause cannot outrun the kill.
  void kill();
  // Kills whatever is still inside and removes the groups. Idempotent.
  void end();

 private:
  struct Folder {
    std::filesystem::path path;
    bool unified = false;
    bool freezer = false;
  };
  std::vector<Folder> folders_;
  GroupLimits held_;
};

// Ends every process in job groups whose owner has died and removes them.
// Runs once per process, on the first job with limits; callable at start-up.
void end_abandoned_job_groups();

}  // namespace elvast
