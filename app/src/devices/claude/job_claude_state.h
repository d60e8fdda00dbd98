#pragma once
// A job's Claude Code keeps its state (sessions, settings, sign-in) in a
// folder of its own rather than in the person's: whatever lies in the
// person's state (hooks, a status line or key helper command, MCP servers,
// commands, an installation under local/) is run later by their own `claude`
// outside any wall, so nothing inside a job's wall may write it. The job's
// folder lives as long as the job, so a session continues across turns and
// runner restarts; it is given a copy of the person's sign-in at each start,
// and a sign-in Claude Code refreshed during the job is handed back.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/io_error.h"
#include "devices/host/child_environment.h"

namespace elvast {

// Where a person's (or a job's) Claude Code keeps its state.
struct ClaudeStatePlaces {
  std::filesystem::path folder;    // sessions, settings, .credentials.json
  std::filesystem::path settings;  // the .claude.json that says who is signed in
};

// The person's: the folder CLAUDE_CONFIG_DIR names (with its .claude.json
// inside), else ~/.claude and ~/.claude.json. Empty when neither is known.
ClaudeStatePlaces person_claude_state(const EnvironmentPairs& environment);

// A job's own state folder: the folder itself with .claude.json inside, as
// Claude Code lays it out when CLAUDE_CONFIG_DIR names it.
ClaudeStatePlaces job_claude_state(const std::filesystem::path& folder);

// Makes the job's folder (mode 0700) ready for a start: first hands back a
// refresh the previous session left (a runner that ended before it could),
// then copies the person's sign-in in (only the Claude account's tokens,
// mode 0600; the job keeps none once the person has signed out) and the
// members of .claude.json that tell Claude Code who is signed in. Sessions
// and the rest of the job's folder are kept. A record of the sign-in given
// is kept beside the folder, outside the job's wall. A session the job is
// to continue that Claude Code kept in the person's state (a job begun
// before jobs had folders of their own) is copied in, so it continues.
std::expected<void, IoError> prepare_job_claude_state(const std::filesystem::path& folder,
                                                      const ClaudeStatePlaces& person,
                                                      const std::optional<std::string>& session_id = std::nullopt);

// After a session: when the job's sign-in is a Claude sign-in of the usual
// shape, for the same scopes and plan, with a later expiry than the person's,
// and the person still holds the very sign-in the job was given (so it was
// the job's refresh that replaced it, not a new sign-in of theirs), the
// person's .credentials.json gets it (atomically, mode 0600; everything else
// of their file kept). Nothing else of the job's folder is ever read back.
// True when the person's sign-in was brought up to date.
bool hand_back_refreshed_sign_in(const std::filesystem::path& folder, const ClaudeStatePlaces& person);

}  // namespace elvast
