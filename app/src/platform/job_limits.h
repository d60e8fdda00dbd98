#pragma once
// The limits a bounded job asks for, and what of them holds once it runs.
//
// A job is bounded, in this order, by the person's own service manager (a
// transient scope of their systemd), by control groups of Elvast's own, and
// by resource limits of each process. Each limit holds through the first of
// these that can hold it; one that none holds is told to the person with the
// reason, in one sentence.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace elvast {

// The memory of a job's processes together, unless its command says otherwise.
inline constexpr std::uint64_t kJobMemoryLimitBytes = 4ull << 30;

struct JobLimits {
  // At most this many tasks: the kernel counts threads as well as processes.
  int tasks = 0;                   // 0: no bound
  std::uint64_t memory_bytes = 0;  // the whole job's memory; 0: no bound
  std::uint32_t cpus = 0;          // processor time of this many processors; 0: no bound

  bool any() const { return tasks > 0 || memory_bytes > 0 || cpus > 0; }
};

enum class LimitKind { processes, memory, processors };

// Who holds a limit.
enum class LimitHolder {
  service_manager,  // a scope of the person's systemd
  control_group,    // a control group of Elvast's own
  nobody,           // the limit does not hold for the job as a whole
};

struct LimitOutcome {
  LimitKind kind = LimitKind::processes;
  std::uint64_t value = 0;  // processes, bytes, or processors
  LimitHolder holder = LimitHolder::nobody;
  // When nobody holds it: one sentence that says so and why ("The limit of 64
  // processes does not apply: ...").
  std::string why_not;

  bool holds() const { return holder != LimitHolder::nobody; }
};

// One outcome per asked-for limit, in the order processes, memory, processors.
struct JobLimitsReport {
  std::vector<LimitOutcome> limits;
};

// A limit that nobody holds, with its sentence: "The limit of 64 processes
// does not apply: <causes>." For memory held by each process's data limit
// alone (`per_process`), the sentence says so.
LimitOutcome unheld_limit(LimitKind kind, std::uint64_t value, std::string_view causes, bool per_process = false);

// Each limit of `limits` as held by nobody, for the same causes.
JobLimitsReport unheld_limits(const JobLimits& limits, std::string_view causes);

}  // namespace elvast
