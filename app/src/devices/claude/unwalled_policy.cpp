#include "devices/claude/unwalled_policy.h"

#include <algorithm>

namespace elvast {

PolicyDecision decide_unwalled_permission(const JobAccess& access, std::string_view tool, const Json& input) {
  PolicyDecision decision = decide_claude_permission(access, tool, input);
  if (!decision.allowed()) return decision;
  if (!is_file_writing_tool(tool) && !is_shell_tool(tool)) return decision;
  const bool by_the_person =
      is_exactly_allowed(access, tool, input) ||
      std::find(access.allowed_tools.begin(), access.allowed_tools.end(), tool) != access.allowed_tools.end() ||
      (is_shell_tool(tool) && access.shell);
  return by_the_person ? decision : PolicyDecision::ask(std::string(kUnwalledReason));
}

}  // namespace elvast
