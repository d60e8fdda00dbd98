#pragma once
// The control groups that bound one job where this computer lets Elvast make
// them: a pids group for its number of tasks and a memory group for its memory
// together. Linux offers no other per-tree count, so without them the limits
// do not apply, and the job says which.
//
// Both hierarchies are looked up from this process's own groups: cgroup v2
// when its group may hand the pids and memory controllers to children (a
// delegated user slice), cgroup v1 hierarchies when they are writable (as
// root). Each job's group is named after the process that made it, so a later
// start can find the groups a dead owner left and end what is still in them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace elvast {

struct JobLimits {
  // At most this many tasks: the kernel counts threads as well as processes.
  // 0: no bound.
  int tasks = 0;
  std::uint64_t memory_bytes = 0;  // 0: no bound
};

class JobCgroup {
 public:
  // Makes the job's groups and sets the limits it can; never fails (a limit
  // that cannot be had is named by `limits_not_applied`).
  static JobCgroup create(const JobLimits& limits);

  JobCgroup() = default;
  JobCgroup(JobCgroup&&) noexcept = default;
  JobCgroup& operator=(JobCgroup&&) noexcept = default;
  ~JobCgroup() { end(); }

  // The `cgroup.procs` files the child writes itself into.
  const std::vector<UniqueFd>& procs_files() const { return procs_files_; }
  // "the limit of 64 processes", "the 4 GiB memory limit": one text for each
  // asked-for limit that no group enforces.
  const std::vector<std::string>& limits_not_applied() const { return not_applied_; }
  // Kills whatever is still inside and removes the groups. Idempotent.
  void end();

 private:
  std::vector<std::filesystem::path> folders_;
  std::vector<UniqueFd> procs_files_;
  std::vector<std::string> not_applied_;
};

// Ends every process in job groups whose owner has died and removes them.
// Runs once per process, on the first job with limits; callable at start-up.
void end_abandoned_job_groups();

}  // namespace elvast
