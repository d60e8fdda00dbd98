#pragma once
// Reading a shell command that Claude Code wants to run, for the permission
// policy and the "allow for this job" offer: which separate commands it holds,
// which program each starts with which arguments, and where it redirects.
// Everything here is a pure transformation; nothing decides.
//
// The splitter refuses whatever it cannot read safely: expansions,
// substitutions, groups and unclosed quotes. It reads a text as the shell that
// will run it does, because the check is only sound when it sees the words
// that shell will see: for `Bash` a backslash outside quotes escapes the next
// character, for `PowerShell` a backslash is a plain character (a path
// separator) and the PowerShell rewrites apply.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace elvast {

enum class ShellDialect { bash, powershell };

// `PowerShell` reads as PowerShell; every other tool (Bash) as a POSIX shell.
ShellDialect shell_dialect_of(std::string_view tool);

struct ShellCommand {
  std::vector<std::string> words;      // quotes and escapes removed; never empty
  std::vector<std::string> redirects;  // redirect targets in order

  bool operator==(const ShellCommand&) const = default;
};

struct ProgramUse {
  std::string name;  // lower case, without folder and without ".exe" / ".cmd"
  std::string word;  // the program word as written (quotes and escapes removed)
  std::vector<std::string> arguments;
  // Leading NAME=value words that set the program's environment.
  std::vector<std::string> assignments;

  bool operator==(const ProgramUse&) const = default;
};

// The two builtin word lists (lower case): commands of a command line, and
// PowerShell's own.
bool is_command_line_builtin(std::string_view name);
bool is_powershell_builtin(std::string_view name);

// The input's "command" text, or "" when it is missing or not a string.
std::string tool_command_text(const Json& input);

// Puts the scratch folder in place of the temporary-folder variables of
// PowerShell and cmd ("${env:temp}", "$env:tmp", "%TEMP%" and the like, in
// any letter case). Unchanged without a scratch folder.
std::string expand_scratch_variables(std::string_view text, const std::optional<std::filesystem::path>& scratch);

// The command text as the policy judges it. For PowerShell: scratch folder
// put in, then the PowerShell normaliser. A POSIX shell has none of those
// variables, and of the rewrites only its own `for` loops read the same
// there (a quoted word at a statement start is a program to a POSIX shell, not
// a string to print), so only those apply.
std::string prepare_shell_text(const Json& input, const std::optional<std::filesystem::path>& scratch,
                               ShellDialect dialect);

// The commands of a text, or none when it must not be read as plain commands.
std::optional<std::vector<ShellCommand>> split_shell_commands(std::string_view text, ShellDialect dialect);

// The program a command starts and its arguments, after leading environment
// assignments and the wrappers `time`, `nice`, `timeout` and `env`; none when
// no program is named.
std::optional<ProgramUse> program_of_command(const std::vector<std::string>& words);

bool looks_like_url(std::string_view text);
bool looks_like_path(std::string_view word);

// The text without the single and double quote characters at its ends.
std::string_view strip_quote_characters(std::string_view text);

// The part of an argument after its first "=", or the whole argument.
std::string_view argument_value(std::string_view argument);
// The values an option may carry glued to it: after its dashes, each tail
// that follows option letters (`-o/x` gives "/x", `-xvf/y` gives "vf/y",
// "f/y" and "/y"). Getopt lets any letter of a cluster take the rest as its
// value, so every such tail may name a file. Nothing for a word that does not
// begin with "-".
std::vector<std::string_view> glued_option_values(std::string_view argument);
// The value parts of the arguments that look like paths, in order.
std::vector<std::string> argument_path_values(const std::vector<std::string>& arguments);

}  // namespace elvast
