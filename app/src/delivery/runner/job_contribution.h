#pragma once
// The contribution a job works in, made before Claude Code starts: the job's
// own open contribution when it still has one, else a new one by the job's
// kind (an independent start, a variation of a release, or releases
// combined by git, conflicts left marked for the agent).
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "delivery/runner/job_context.h"

namespace elvast::delivery {

struct JobContribution {
  std::string id;
  std::filesystem::path folder;
  std::vector<std::string> conflicts;  // combine only
  bool resume_session = false;         // an existing folder and a session to continue
};

// A failure is the job's failure message.
struct PreparationFailure {
  std::string message;
};

std::variant<JobContribution, PreparationFailure> prepare_job_contribution(const JobContext& context, const Job& job);

// The job's name, else the first 80 characters of its prompt, trimmed.
std::string contribution_title(const Job& job);

}  // namespace elvast::delivery
