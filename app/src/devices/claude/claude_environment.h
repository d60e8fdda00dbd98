#pragma once
// What of this process's environment a Claude Code child may see: the
// variables on the child allow-list and nothing else, so no secret of this
// program or of the person's shell reaches an agent by accident.
#include <string>
#include <utility>
#include <vector>

#include "devices/claude/claude_session.h"

namespace elvast {

// This process's variables whose names are on the allow-list (compared
// ignoring ASCII case), sorted by name and then value.
EnvironmentPairs allowed_child_environment(char** environment);

// The allow-listed variables, then "ProgramFiles" and "PATHEXT" when this
// process has them and the list does not already hold that exact name.
EnvironmentPairs claude_child_environment();

}  // namespace elvast
