#pragma once
// Where a bounded job's processes are held: a scope of the person's service
// manager where one answers, Elvast's own control groups for what the scope
// does not hold, and resource limits of each process after that. The
// placement is made between the job's first fork and its exec, so the
// program and all it starts are inside from their first instruction.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/job_cgroup.h"
#include "platform/job_limits.h"

namespace elvast {

// How long the service manager may take to make a scope before the job is
// bounded without it.
inline constexpr std::chrono::milliseconds kScopeWait{5'000};

class JobPlacement {
 public:
  // Bounds process `pid` (forked, not yet running its program) by `limits`,
  // through the first holder that can hold each. `label` names the job for
  // the person ("Claude Code") in the scope's name and description. Never
  // fails: what holds is in `report`.
  static std::shared_ptr<JobPlacement> place(pid_t pid, const JobLimits& limits, std::string_view label,
                                             std::chrono::milliseconds scope_wait = kScopeWait);

  JobPlacement() = default;
  JobPlacement(const JobPlacement&) = delete;
  JobPlacement& operator=(const JobPlacement&) = delete;
  ~JobPlacement() { end(); }

  const JobLimitsReport& report() const { return report_; }
  // The scope's unit name when the service manager made one.
  const std::optional<std::string>& scope() const { return scope_; }
  // Ends every process of the job's groups at once, wherever they moved in
  // the process tree. Safe from any thread and more than once.
  void kill();
  // Kills what is left and removes the groups Elvast made. Idempotent.
  void end();

 private:
  std::mutex mutex_;
  bool ended_ = false;
  std::optional<std::string> scope_;
  std::optional<std::filesystem::path> scope_folder_;  // its cgroup v2 folder
  JobCgroup own_;
  JobLimitsReport report_;
};

// What of `limits` holds for a job started now, found by placing a process
// that is forked for it alone and ends without running anything; the groups
// made for it go with it.
JobLimitsReport probe_job_limits(const JobLimits& limits, std::string_view label);

// The name of the scope of a job's first process: "elvast-<label>-<pid>.scope"
// with the label in lower case, every run of other characters made one "-".
std::string scope_unit_name(std::string_view label, pid_t pid);

}  // namespace elvast
