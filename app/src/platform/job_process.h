#pragma once
// Bounded child processes: an outside program and everything it starts live
// in one group that is ended as a whole when its owner stops it or lets go.
//
// On this system the bound is made of:
// - a keeper process between this program and the child (platform/job_keeper.h):
//   a child subreaper that every orphaned descendant of the child is handed
//   to, so a stop ends every descendant, also those that called `setsid` or
//   `setpgid`; it ends the job as well when this program dies, however it dies;
// - a session and process group of the child's own (which also leaves it
//   without a controlling terminal), and PR_SET_PDEATHSIG(SIGKILL) tied to the
//   keeper;
// - for a job with limits, its groups (platform/job_placement.h): a scope of
//   the person's service manager, or control groups of Elvast's own, which
//   hold the number of tasks, the memory of the whole job and its processor
//   time, and end all its processes at once on a stop or when its keeper
//   dies; what holds is told by `limits`;
// - resource limits, inherited by every process the child starts: a data
//   limit (RLIMIT_DATA) of the job's memory limit per process stands in for
//   the job's where no group holds it (it counts private writable memory, as
//   commit does, and not address space merely reserved, which browsers and
//   script engines reserve by many gigabytes, so RLIMIT_AS would break them);
//   RLIMIT_CORE of 0 makes a crashing process end at once instead of writing a
//   core dump. RLIMIT_NPROC is not used: it counts every thread of the whole
//   user, not the processes of this job.
#include <sys/resource.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "platform/job_limits.h"
#include "platform/prepared_command.h"
#include "platform/unique_fd.h"

namespace elvast {

// The data limit a job's processes start with: its memory limit. A child
// built with AddressSanitizer reserves terabytes of shadow memory as private
// writable mappings, which RLIMIT_DATA counts, so it could not start under
// the limit; a sanitizer build starts such children (the test fakes) and
// leaves it off.
constexpr std::uint64_t job_data_limit(const JobLimits& limits) {
#if defined(__SANITIZE_ADDRESS__)
  static_cast<void>(limits);
  return RLIM_INFINITY;
#else
  return limits.memory_bytes > 0 ? limits.memory_bytes : RLIM_INFINITY;
#endif
}
// The exit code of a process ended by SIGKILL, which a stop reports.
inline constexpr int kStoppedExitCode = 137;

// Why a bounded start failed: at which stage, and the system's text (or our
// own words when the system gives none).
struct StartFailure {
  enum class Stage { start, limits, group };
  Stage stage = Stage::start;
  std::string reason;
};

class JobProcess {
 public:
  JobProcess(JobProcess&&) noexcept;
  JobProcess& operator=(JobProcess&&) noexcept;
  // Dropping the handle stops the group as `stop` does.
  ~JobProcess();

  int process_id() const;
  // The parent ends of the pipes the command asked for; each can be taken once
  // (an invalid descriptor afterwards, or when the stream was not a pipe).
  UniqueFd take_standard_input();
  UniqueFd take_standard_output();
  UniqueFd take_standard_error();

  // The child's exit code once it has ended by itself (128 + the signal when a
  // signal ended it), without waiting; nothing while it runs.
  std::optional<int> exit_code_if_ended() const;
  // Waits until the child ends and gives its exit code. The rest of the group
  // may still run. May be called while another thread stops the process.
  int wait_for_exit() const;
  // Kills every process of the group with SIGKILL, collects the child and gives
  // its exit code: 137 when the stop ended it, its own code when it had already
  // ended. Safe from any thread and more than once.
  int stop();
  // What holds of the limits the command asked for (nothing for a start
  // without limits).
  const JobLimitsReport& limits() const;

 private:
  struct Child;
  friend struct JobStarter;
  JobProcess(std::unique_ptr<Child> child, UniqueFd input, UniqueFd output, UniqueFd error);

  std::unique_ptr<Child> child_;
  UniqueFd standard_input_;
  UniqueFd standard_output_;
  UniqueFd standard_error_;
};

// Starts the command as a bounded child, bounded by the command's limits. The
// child runs its first instruction of the program only after it is inside its
// groups and under its limits. All
// failures are 503 and leave nothing running:
// - "<label> could not be started (<error>)." when the program, its folder or
//   its arguments cannot be used;
// - "This computer refused to create a bounded process group for the run;
//   nothing was started." when the limits cannot be set;
// - "The run could not be placed in its bounded process group, so it was ended
//   before doing anything." when the child cannot get its own group.
std::expected<JobProcess, ApiError> spawn_bounded_process(PreparedCommand command, std::string_view label);

// The same start without control groups (quick commands such as git), for
// callers that word the failure themselves.
std::expected<JobProcess, StartFailure> start_bounded_process(PreparedCommand command);

}  // namespace elvast
