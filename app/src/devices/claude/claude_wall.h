#pragma once
// The wall a job's Claude Code runs in (platform/confinement.h): it and every
// command it starts may write only in the job's granted folders, its private
// temporary folder and the job's own Claude Code state folder (never the
// person's, whose settings their own `claude` runs unwalled), and may read
// besides only the system's folders, the programs on
// its PATH, Claude Code's installation, the certificates its environment names
// and the files it is started with. The rest of the person's home is out of
// its sight.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/host/child_environment.h"
#include "platform/confinement.h"

namespace elvast {

struct ClaudeWall {
  ConfinementKind kind = ConfinementKind::landlock;
  std::vector<std::filesystem::path> granted;  // the job's folders
  std::filesystem::path temporary;             // the job's own temporary folder, among them or not
  // The job's own Claude Code state (devices/claude/job_claude_state.h),
  // which Claude Code is pointed at with CLAUDE_CONFIG_DIR.
  std::filesystem::path state;
};

// The places of the wall for Claude Code at `program` with this environment
// (its PATH and HOME), reading `shown_files` as well.
Confinement claude_confinement(const ClaudeWall& wall, const std::filesystem::path& program,
                               const EnvironmentPairs& environment,
                               const std::vector<std::filesystem::path>& shown_files);

// What the walled Claude Code runs with besides: its own state folder, the caches of its tools in
// the temporary folder, the person's own git and npm settings left unread
// (the wall hides them, and git stops at a settings file it may not read),
// and no update of Claude Code itself, which would write to its installation.
EnvironmentPairs claude_wall_environment(const ClaudeWall& wall);

// The job's log sentence for a tool's output that tells of a refusal by the
// wall (the system's "Permission denied", "Operation not permitted" or
// "Read-only file system"), quoting the line that says so; none otherwise.
std::optional<std::string> wall_refusal_note(std::string_view tool_output);

}  // namespace elvast
