#pragma once
// The answer to Claude Code's "may this tool run?" for a delivery job: allow
// when the job's grants cover the call, otherwise ask the person with a
// reason. It never denies by itself. It reads the grants and the file system
// (to resolve paths) and changes nothing.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "devices/claude/job_access.h"
#include "devices/claude/shell_command.h"

namespace elvast {

struct PolicyDecision {
  // None: allowed. Otherwise the reason the person is asked.
  std::optional<std::string> ask_reason;

  bool allowed() const { return !ask_reason; }
  static PolicyDecision allow() { return {}; }
  static PolicyDecision ask(std::string reason) { return PolicyDecision{std::move(reason)}; }
  bool operator==(const PolicyDecision&) const = default;
};

PolicyDecision decide_claude_permission(const JobAccess& access, std::string_view tool, const Json& input);

// Whether a file tool's path lies in one of the granted folders once every
// link is followed. A relative path is placed under the last folder; a path
// that does not exist yet is placed by its nearest existing ancestor. Paths
// with "..", "~", a drive or a leading backslash, dangling links and
// anything that cannot be resolved count as outside. The path is judged
// both as written and with the blanks and quotes around it taken off.
bool path_in_granted_folders(std::span<const std::filesystem::path> folders, std::string_view path);
// The same for a word of a shell command, read exactly as that shell opens
// it, with a relative word placed under `folder`, where the shell is then.
bool word_in_granted_folders(std::span<const std::filesystem::path> folders, std::string_view word,
                             const std::filesystem::path& folder, ShellDialect dialect);

// Where a word of a shell command leads from `folder`, as that shell opens
// it; with FollowLast::no a link that the word itself names is not followed
// (the place of the link). None when that cannot be told or the word names
// no place a grant could hold ("..", "~").
enum class FollowLast { no, yes };
std::optional<std::filesystem::path> word_place(std::string_view word, const std::filesystem::path& folder,
                                                ShellDialect dialect, FollowLast follow);

// Where the shell is after changing from `folder` to `target`, links
// followed; none when that is no folder that exists.
std::optional<std::filesystem::path> folder_after_change(const std::filesystem::path& folder, std::string_view target);

// Whether git would take the folder for a repository: it holds objects/ and
// refs/.
bool is_repository_folder(const std::filesystem::path& folder);
// ".git" in any letter case.
bool is_control_folder_name(const std::filesystem::path& name);

// Whether the path names a repository's control folder (".git", in any
// letter case) or something inside it, as written or once every link is
// followed. Writing there (config, hooks, attributes) lets the next plain
// `git status` run a command of the writer's choosing.
// A folder that git takes for a repository (see `is_repository_folder`), or
// anything in it, counts the same.
bool path_in_repository_control(std::span<const std::filesystem::path> folders, std::string_view path);
bool word_in_repository_control(std::string_view word, const std::filesystem::path& folder, ShellDialect dialect);

// Whether the text is a URL whose host is this computer (localhost,
// 127.0.0.1 or [::1]).
bool is_local_url(std::string_view text);

// The tools whose input names one file or folder, and that path: the first
// string of "file_path", "path" and "notebook_path" ("" when none).
bool is_file_tool(std::string_view tool);
std::string file_tool_path(const Json& input);
// The file tools that change what they name.
bool is_file_writing_tool(std::string_view tool);
bool is_shell_tool(std::string_view tool);

}  // namespace elvast
