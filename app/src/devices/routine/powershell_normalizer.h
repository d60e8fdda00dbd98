#pragma once
// Rewrites small shell scripts into plain statements that say the same about
// which programs run on which paths, so that the permission check, which
// splits a command into programs, sees the commands inside loops, pipelines
// over a folder listing and conditionals. The result is only ever checked,
// never run. Text that matches none of the patterns passes through unchanged.
#include <string>
#include <string_view>

namespace elvast {

// PowerShell: literal assignments, `for ... in ...; do ... done` loops,
// `Get-ChildItem ... | ForEach-Object { ... }` and `if` chains on exit
// statuses (at most six passes), then `$LASTEXITCODE` and `$?` read as 0 and a
// string standing alone as a statement reads as `Write-Output "..."`.
std::string normalize_powershell_command(std::string_view text);

// A POSIX shell: only the rewrites that read the same there, which are the
// `for ... in ...; do ... done` loops (at most six passes) and `$?` as 0.
std::string normalize_posix_shell_command(std::string_view text);

// One pass of the four PowerShell rewrites, each changing at most its first
// applicable occurrence.
std::string rewrite_command_pass(std::string_view text);

// Every reference to the variable (`$name` not followed by a name character,
// "." or ":", or `${name}`), compared exactly, replaced.
std::string replace_variable(std::string_view text, std::string_view name, std::string_view replacement);

}  // namespace elvast
