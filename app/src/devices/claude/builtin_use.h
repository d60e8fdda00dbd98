#pragma once
// When a builtin counts as granted. The grant allows the builtin commands
// with plain arguments; a use that makes a builtin start, load or read in
// something the words do not show (a command after `find -exec`, a sed script
// that executes, an environment variable before the program) is not such a
// use and needs the program granted by name.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devices/claude/shell_command.h"

namespace elvast {

// Whether name is one of names; the policy keeps its programs and options
// in such lists.
bool is_listed(std::span<const std::string_view> names, std::string_view name);

// Whether the program is a builtin of either list used with plain arguments.
bool is_builtin_use(const ProgramUse& use);

// For a change of folder without a folder (`cd` goes home, `cd -` goes back):
// the place it goes, as the person reads it ("~" or "-"), which no grant
// covers. None for other commands and for a `cd` that names its folder (that
// folder is judged as an argument).
std::optional<std::string> folder_change_target(const ProgramUse& use);

}  // namespace elvast
