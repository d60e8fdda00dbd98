#pragma once
// What a direct run asks for, turned into something a grant can be checked
// against and a program can be started with: a command text becomes a
// program key and its arguments, an agent prompt becomes Claude Code's
// arguments. Pure text work; nothing here touches the file system.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"

namespace elvast::devices {

// The longest command or prompt, in bytes after trimming.
inline constexpr std::size_t kTaskTextLimit = 16'384;

struct DirectCommand {
  std::string program;  // a direct-work program key
  std::vector<std::string> arguments;

  bool operator==(const DirectCommand&) const = default;
};

// Splits the command into words (double and single quotes group, no escape
// character), takes the first word as the program key (lower-cased, a
// trailing ".exe" dropped) and refuses what a grant cannot allow: an unknown
// program (403), an empty or overlong text, an open quote, or a shell
// operator or control character among the arguments of a program that is not
// a full shell (400). A full shell gets the rest of the text whole, as its
// one command.
std::expected<DirectCommand, ApiError> parse_direct_command(std::string_view command);

// Claude Code's arguments for an agent task: print mode, edits accepted
// without asking, no shell tool. 400 for an empty or overlong prompt.
std::expected<std::vector<std::string>, ApiError> agent_task_arguments(std::string_view prompt);

}  // namespace elvast::devices
