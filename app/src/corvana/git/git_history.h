#pragma once
// Reading a repository: the entries of a folder at a revision, the history
// behind a revision, the files changed between two revisions and the patch
// of one file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "corvana/git/git_engine.h"
#include "corvana/git/git_records.h"

namespace elvast::corvana {

// Folders first, then the rest, each by name in byte order; none when git
// refuses (no such revision, or no such folder at it). An empty folder lists
// the top.
std::expected<std::optional<std::vector<TreeEntry>>, ApiError> list_tree(const GitEngine& engine,
                                                                         const std::filesystem::path& repository,
                                                                         std::string_view revision,
                                                                         std::string_view folder);
// At most `limit` commits reachable from the revision, newest first; empty
// when the revision names no commit.
std::expected<std::vector<CommitSummary>, ApiError> list_commits(const GitEngine& engine,
                                                                 const std::filesystem::path& repository,
                                                                 std::string_view revision, std::uint64_t limit);
// Every file that differs from `from` to `to`, sorted by path, with line
// counts where git gives them.
std::expected<std::vector<ChangedFile>, ApiError> list_changed_files(const GitEngine& engine,
                                                                     const std::filesystem::path& repository,
                                                                     std::string_view from, std::string_view to);

// Appended to a patch cut at its limit (44 bytes).
inline constexpr std::string_view kPatchCutNotice = "\n\u2026 (the rest of this change is not shown)\n";

// The patch of one path between two revisions: none when it did not change,
// "(binary file)" for binary content, else the text cut at `limit` bytes (on
// a character boundary) with the notice after it.
std::expected<std::optional<std::string>, ApiError> file_patch(const GitEngine& engine,
                                                               const std::filesystem::path& repository,
                                                               std::string_view from, std::string_view to,
                                                               std::string_view path, std::uint64_t limit);

}  // namespace elvast::corvana
