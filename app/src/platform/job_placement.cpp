/*
 * Puts a freshly forked process under the limits of its job and records who holds each one, or why
 * nobody does. Placement asks the service manager for a scope first, reads back what the scope's
 * groups hold, and gives only the remainder to Elvast's own control groups. The scope, its folder
 * and the own groups stay in the placement object, where killing and ending share them under one
 * mutex. A probe takes the same path with a throwaway process, so its report comes from a real
 * placement.
 */
#include "platform/job_placement.h"

#include <cerrno>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/child_launch.h"
#include "platform/spawn_thread.h"
#include "platform/unique_fd.h"
#include "platform/user_manager.h"

namespace elvast {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

// Whole GiB are used only from 4 GiB up: 4 GiB reads "4 GiB", while 2 GiB reads "2048 MiB". Other
// sizes are cut down to full MiB, not rounded.
std::string memory_text(std::uint64_t bytes) {
  if (bytes >= 4 * kGiB && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
  return fmt::format("{} MiB", bytes / kMiB);
}

// What the service manager did not do, as the first half of the reason.
std::string manager_cause(const std::optional<ManagerRefusal>& refusal, LimitKind kind) {
  // No refusal means that the scope was made, yet its groups do not hold this limit.
  if (!refusal) {
    switch (kind) {
      case LimitKind::processes:
        return "your service manager does not bound the number of your programs' processes";
      case LimitKind::memory:
        return "your service manager does not bound your programs' memory";
      case LimitKind::processors:
        return "your service manager does not bound your programs' processor time";
    }
  }
  switch (refusal->why) {
    case ManagerMiss::no_bus:
      return "no session bus is open for your account";
    case ManagerMiss::no_manager:
      return "no service manager of yours answers on your session bus";
    case ManagerMiss::refused:
      return fmt::format("your service manager refused to make a group for it ({})", refusal->detail);
    case ManagerMiss::no_answer:
      return "your service manager did not answer in time";
  }
  return {};
}

std::string own_group_cause(LimitKind kind) {
  if (!JobCgroup::available()) return "this computer lets Elvast make no control group of its own";
  switch (kind) {
    case LimitKind::processes:
      return "Elvast's own control groups have no pids controller";
    case LimitKind::memory:
      return "Elvast's own control groups have no memory controller";
    case LimitKind::processors:
      return "Elvast's own control groups have no cpu controller";
  }
  return {};
}

// Why nothing holds a limit.
std::string causes(const std::optional<ManagerRefusal>& refusal, LimitKind kind) {
  // The result carries no full stop, since the sentence built around it adds one.
  return fmt::format("{}, and {}", manager_cause(refusal, kind), own_group_cause(kind));
}

}  // namespace

// `per_process` changes the sentence for memory alone; the holder is nobody either way.
LimitOutcome unheld_limit(LimitKind kind, std::uint64_t value, std::string_view causes, bool per_process) {
  LimitOutcome limit{kind, value, LimitHolder::nobody, ""};
  switch (kind) {
    case LimitKind::processes:
      limit.why_not = fmt::format("The limit of {} processes does not apply: {}.", value, causes);
      break;
    case LimitKind::memory:
      limit.why_not = per_process
                          ? fmt::format("The {} memory limit holds only for each process on its own: {}.",
                                        memory_text(value), causes)
                          : fmt::format("The {} memory limit does not apply: {}.", memory_text(value), causes);
      break;
    case LimitKind::processors:
      limit.why_not = fmt::format("The limit of {} vCPU{} does not apply: {}.", value, value == 1 ? "" : "s", causes);
      break;
  }
  return limit;
}

JobLimitsReport unheld_limits(const JobLimits& limits, std::string_view causes) {
  JobLimitsReport report;
  if (limits.tasks > 0) report.limits.push_back(unheld_limit(LimitKind::processes, limits.tasks, causes));
  if (limits.memory_bytes > 0) report.limits.push_back(unheld_limit(LimitKind::memory, limits.memory_bytes, causes));
  if (limits.cpus > 0) report.limits.push_back(unheld_limit(LimitKind::processors, limits.cpus, causes));
  return report;
}

// Starting as separated keeps a label's leading punctuation from doubling the dash of the prefix.
// "npm / ß" with pid 3 gives "elvast-npm-", the further odd bytes add nothing, and the result is
// "elvast-npm-3.scope". An empty label gives "elvast-<pid>.scope".
std::string scope_unit_name(std::string_view label, pid_t pid) {
  std::string name = "elvast-";
  bool separated = true;
  for (char c : label) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (kept) {
      name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      separated = false;
    } else if (!separated) {
      name.push_back('-');
      separated = true;
    }
    // The 40 bytes include the 7 of "elvast-", so at most 33 come from the label; the pid is added
    // after the cut and stays whole.
    if (name.size() >= 40) break;
  }
  if (!separated) name.push_back('-');
  return fmt::format("{}{}.scope", name, pid);
}

std::shared_ptr<JobPlacement> JobPlacement::place(pid_t pid, const JobLimits& limits, std::string_view label,
                                                  std::chrono::milliseconds scope_wait) {
  auto placement = std::make_shared<JobPlacement>();
  const std::string unit = scope_unit_name(label, pid);
  std::optional<ManagerRefusal> refusal;
  GroupLimits by_manager;
  if (auto started = start_user_scope({unit, fmt::format("Elvast: {}", label), pid, limits}, scope_wait)) {
    placement->scope_ = unit;
    by_manager = limits_of_groups_named(pid, unit);
    placement->scope_folder_ = unified_group_named(pid, unit);
  } else {
    // Stays empty when the scope was made, which is how the reason given later tells a refusal
    // from a scope that lacks a limit.
    refusal = started.error();
  }

  // What the scope does not hold, Elvast's own groups may. A process in the
  // scope's cgroup v2 group must stay there, so only v1 groups are added.
  JobLimits rest;
  // A limit that was not asked for copies its 0 here, so it never counts as left over.
  if (!holds_tasks(by_manager, limits)) rest.tasks = limits.tasks;
  if (!holds_memory(by_manager, limits)) rest.memory_bytes = limits.memory_bytes;
  if (!holds_cpus(by_manager, limits)) rest.cpus = limits.cpus;
  // Without a v2 scope folder a group is asked for even when no limit is left, so that the job can
  // still be killed as a group. The last argument allows a v2 group only in that case.
  if (rest.any() || !placement->scope_folder_) {
    placement->own_ = JobCgroup::create(pid, rest, !placement->scope_folder_);
  }
  const GroupLimits& by_own = placement->own_.held();

  // The manager is checked first, so a limit that both hold is reported as the manager's.
  const auto outcome = [&](LimitKind kind, std::uint64_t value, bool manager_holds, bool own_holds) {
    LimitOutcome limit{kind, value, LimitHolder::nobody, ""};
    if (manager_holds) {
      limit.holder = LimitHolder::service_manager;
    } else if (own_holds) {
      limit.holder = LimitHolder::control_group;
    } else {
      // Each process still starts under a data limit of the job's memory limit.
      limit = unheld_limit(kind, value, causes(refusal, kind), true);
    }
    placement->report_.limits.push_back(std::move(limit));
  };
  if (limits.tasks > 0) {
    outcome(LimitKind::processes, static_cast<std::uint64_t>(limits.tasks), holds_tasks(by_manager, limits),
            holds_tasks(by_own, limits));
  }
  if (limits.memory_bytes > 0) {
    outcome(LimitKind::memory, limits.memory_bytes, holds_memory(by_manager, limits), holds_memory(by_own, limits));
  }
  if (limits.cpus > 0) {
    outcome(LimitKind::processors, limits.cpus, holds_cpus(by_manager, limits), holds_cpus(by_own, limits));
  }
  return placement;
}

// Gives an empty report, without any reasons, when the pipe or the fork fails.
JobLimitsReport probe_job_limits(const JobLimits& limits, std::string_view label) {
  auto hold = make_pipe();
  if (!hold) return JobLimitsReport{};
  pid_t probe = -1;
  // The parent-death signal follows the thread that forked, not the whole process, so the probe
  // can live no longer than that thread. `probe` is read right after this call, which must
  // therefore have finished its work.
  run_on_spawn_thread([&] {
    probe = ::fork();
    if (probe != 0) return;
    // Holds nothing of this program's, and waits, doing nothing, until it is
    // killed or this program goes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // This also closes the child's own copy of the write end; with it open, the read below would
    // never see the pipe close.
    close_descriptors_except(hold->read_end.get());
    char byte;
    while (::read(hold->read_end.get(), &byte, 1) < 0) {
    }
    ::_exit(0);
  });
  if (probe < 0) return JobLimitsReport{};
  hold->read_end.reset();
  JobLimitsReport report;
  {
    const auto placement = JobPlacement::place(probe, limits, label);
    // Copied out, because the placement and the report inside it are gone after this block.
    report = placement->report();
    placement->end();
  }
  // Must come before the wait: where no group could kill the probe, the closed pipe is what ends
  // it, and waiting first would block for good.
  hold->write_end.reset();
  while (::waitpid(probe, nullptr, 0) < 0 && errno == EINTR) {
  }
  return report;
}

void JobPlacement::kill() {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  // The scope's own group first: it holds every process of the job, also one
  // that left Elvast's v1 groups' reach.
  bool scope_killed = scope_folder_ && kill_unified_group(*scope_folder_);
  // Asks the manager by unit name when there is no v2 folder or killing through it failed.
  if (!scope_killed && scope_) scope_killed = kill_user_scope(*scope_);
  own_.kill();
}

// `kill` takes the same mutex, which is not recursive, so it has to return before the lock is
// taken here. Another thread may finish ending in between, hence the second look at `ended_`.
void JobPlacement::end() {
  kill();
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  // The manager removes an empty scope by itself.
  own_.end();
}

}  // namespace elvast
