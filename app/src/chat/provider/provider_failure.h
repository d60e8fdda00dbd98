#pragma once
// A model provider's failure as the person sees it: which kind it was, what
// happened and what to do next. Turns and jobs store it as their blocker and
// send it to the pages as JSON.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace elvast {

struct ProviderFailure {
  std::string code;     // a short machine-readable kind, such as "claude-quota"
  std::string message;  // one sentence: what happened
  std::string action;   // one sentence: what the person can do next

  bool operator==(const ProviderFailure&) const = default;
};

// {"action": ..., "code": ..., "message": ...}: exactly these three strings.
nlohmann::json provider_failure_to_json(const ProviderFailure& failure);

// Turns what Claude Code reported at the end of a failed run into a failure
// for the person. `subtype` is the subtype of its result message (or the
// caller's own word when the process gave no result, possibly empty);
// `output` is the result text or the error lines of the run. Never fails.
ProviderFailure classify_claude_failure(std::string_view subtype, std::string_view output);

}  // namespace elvast
