#pragma once
// A tool request of Claude Code that waits for the person: the permission it
// asks for (or, for "AskUserQuestion", the questions), why it needs an answer,
// and what "allow for this job" would grant.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace elvast {

inline constexpr std::string_view kAskUserQuestionTool = "AskUserQuestion";

// What answering "allow for this job" adds to the job's grants.
struct GrantScope {
  std::string kind;   // "tool", "folder", "program", "shell" or "exact"
  std::string label;  // the offer as the person reads it

  bool operator==(const GrantScope&) const = default;
};

struct PendingRequest {
  std::string request_id;  // the control request's id; the answer must carry it
  std::string tool;
  std::string reason;    // filled by the holder from the policy; empty until then
  std::string asked_at;  // filled by the holder when put to the person
  std::optional<std::string> tool_use_id;
  std::optional<std::string> description;
  std::optional<std::string> blocked_path;
  std::optional<GrantScope> allow_for_job;
  Json input;  // the tool's input as Claude Code sent it

  bool operator==(const PendingRequest&) const = default;
};

// The request as the job's event log shows it (keys in ascending order).
Json pending_request_json(const PendingRequest& request);

// One line that says what the tool would do, such as "Bash: npm test".
std::string summarize_tool_request(std::string_view tool, const Json& input);

}  // namespace elvast
