#pragma once
// The permission policy for a job that nothing on this computer can hold to
// its granted folders (devices/claude/claude_wall.h). There the policy's
// reading of a command or a path is all that stands between the agent and
// the person's files, and a reading of shell text can be wrong, so every
// request that could change a file (a file-writing tool or any shell command)
// is put to the person unless the person has already allowed it: exactly,
// by its tool, or with shell scripting for the job.
#include <string_view>

#include "core/json.h"
#include "devices/claude/job_access.h"
#include "devices/claude/permission_policy.h"

namespace elvast {

inline constexpr std::string_view kUnwalledReason =
    "Nothing on this computer holds the agent to the granted folders, so every change it wants to make is asked.";

PolicyDecision decide_unwalled_permission(const JobAccess& access, std::string_view tool, const Json& input);

}  // namespace elvast
