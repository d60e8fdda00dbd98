#include "devices/claude/claude_environment.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "devices/claude/agent_git_settings.h"

extern char** environ;

namespace elvast {

EnvironmentPairs claude_child_environment() {
  EnvironmentPairs pairs = allowed_child_environment(environ);
  // CLAUDE_CONFIG_DIR is where a person keeps Claude Code's sign-in when not
  // in ~/.claude; without it Claude Code would find none.
  for (const char* name : {"ProgramFiles", "PATHEXT", "CLAUDE_CONFIG_DIR"}) {
    if (std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == name; })) continue;
    const char* value = std::getenv(name);
    if (value && is_valid_utf8(value)) pairs.emplace_back(name, value);
  }
  for (auto& pair : agent_git_settings()) pairs.push_back(std::move(pair));
  // Each shell command starts in the job's folder, where the permission
  // policy judged its relative paths, not where an earlier command's `cd`
  // left the shell.
  pairs.emplace_back("CLAUDE_BASH_MAINTAIN_PROJECT_WORKING_DIR", "1");
  return pairs;
}

}  // namespace elvast
