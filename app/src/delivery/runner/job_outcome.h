#pragma once
// How one run of a job ended, as the job driver reports it to the job thread.
#include <string>
#include <variant>

#include "chat/provider/provider_failure.h"

namespace elvast::delivery {

struct JobReleased {};
struct JobFailed {
  std::string message;
};
struct JobBlocked {
  ProviderFailure failure;
};
struct JobCanceled {};
using JobOutcome = std::variant<JobReleased, JobFailed, JobBlocked, JobCanceled>;

inline constexpr std::string_view kStoppedByYou = "Stopped by you. The folder keeps what was done; resume to continue.";

}  // namespace elvast::delivery
