#pragma once
// What of this process's environment a Claude Code child may see: the
// variables on the child allow-list and nothing else, so no secret of this
// program or of the person's shell reaches an agent by accident.
#include <string>
#include <utility>
#include <vector>

#include "devices/claude/claude_session.h"
#include "devices/host/child_environment.h"

namespace elvast {

// The allow-listed variables, then "ProgramFiles", "PATHEXT" and
// "CLAUDE_CONFIG_DIR" when this
// process has them and the list does not already hold that exact name, then
// the git settings every git of the agent runs under and the setting that
// starts each shell command in the agent's folder.
EnvironmentPairs claude_child_environment();

}  // namespace elvast
