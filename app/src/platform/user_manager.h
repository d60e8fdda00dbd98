#pragma once
// The person's own service manager (their systemd), asked over their session
// bus for a transient scope that holds one job, as session managers and
// `systemd-run --user --scope` do: the manager makes the scope's control
// group in the part of the tree it was given, with the job's limits, and
// moves the job's first process into it.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/job_limits.h"

namespace elvast {

struct ScopeRequest {
  std::string unit;  // "elvast-<what>-<pid>.scope"
  std::string description;
  pid_t pid = 0;
  JobLimits limits;
};

// Why no scope was made.
enum class ManagerMiss {
  no_bus,      // no session bus to ask
  no_manager,  // nothing on the bus answers for the service manager
  refused,     // the manager refused the scope, or its start failed
  no_answer,   // the manager did not answer in time
};

struct ManagerRefusal {
  ManagerMiss why = ManagerMiss::no_bus;
  std::string detail;  // the manager's or the bus's own words, for `refused`
};

// Asks for the scope and waits until the manager's job that starts it has
// finished, at most `wait` in all. On success the process is in the scope.
std::expected<void, ManagerRefusal> start_user_scope(const ScopeRequest& request, std::chrono::milliseconds wait);

// Asks the manager to send SIGKILL to every process of the scope; false when
// it could not be asked or refused.
bool kill_user_scope(std::string_view unit);

}  // namespace elvast
