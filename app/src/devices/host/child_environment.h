#pragma once
// What of this process's environment a child program may see: the variables
// on the child allow-list and nothing else, so no secret of this program or
// of the person's shell reaches a child by accident. Direct runs, Claude Code
// and the delivery checks all build their children's environments from it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvast {

using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

// This process's variables whose names are on the allow-list (compared
// exactly), sorted by name and then value.
EnvironmentPairs allowed_child_environment(char** environment);

// The value of `name` among `environment`, the later pair of a name winning
// as it does for the child; empty when there is none.
std::string environment_value(const EnvironmentPairs& environment, std::string_view name);

}  // namespace elvast
