#include "devices/claude/claude_environment.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "core/text.h"

extern char** environ;

namespace elvast {

EnvironmentPairs claude_child_environment() {
  EnvironmentPairs pairs = allowed_child_environment(environ);
  for (const char* name : {"ProgramFiles", "PATHEXT"}) {
    if (std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == name; })) continue;
    const char* value = std::getenv(name);
    if (value && is_valid_utf8(value)) pairs.emplace_back(name, value);
  }
  return pairs;
}

}  // namespace elvast
