#pragma once
// The git settings every git that an agent starts runs under, given as
// command settings in its environment (GIT_CONFIG_COUNT, GIT_CONFIG_KEY_n,
// GIT_CONFIG_VALUE_n), above every file's.
#include "devices/host/child_environment.h"

namespace elvast {

EnvironmentPairs agent_git_settings();

}  // namespace elvast
