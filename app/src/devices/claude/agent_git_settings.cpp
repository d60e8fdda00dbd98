#include "devices/claude/agent_git_settings.h"

#include <array>
#include <string_view>

namespace elvast {
namespace {

// git takes no folder for a repository unless it is named ".git" or named
// explicitly, so files the agent writes cannot pose as a repository whose
// config runs a program; and no file-system monitor program runs. Only a
// variable set by the agent's own command could change these, and the
// permission policy refuses such commands.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kSettings = {{
    {"safe.bareRepository", "explicit"},
    {"core.fsmonitor", ""},
}};

}  // namespace

EnvironmentPairs agent_git_settings() {
  EnvironmentPairs pairs;
  pairs.emplace_back("GIT_CONFIG_COUNT", std::to_string(kSettings.size()));
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    pairs.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), std::string(kSettings[i].first));
    pairs.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), std::string(kSettings[i].second));
  }
  return pairs;
}

}  // namespace elvast
