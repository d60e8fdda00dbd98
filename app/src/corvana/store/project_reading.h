#pragma once
// Reading a project as it stood at some point: naming the point (a revision
// reference) and the files, folders, history and comparisons at it. Nothing
// here writes; none of it takes the repository lock.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"
#include "corvana/git/git_records.h"
#include "corvana/store/corvana_rows.h"

namespace elvast::corvana {

class CorvanaStore;

inline constexpr std::uint64_t kFileTextBytes = 524288;
inline constexpr std::size_t kFolderEntries = 500;
inline constexpr std::uint64_t kHistoryLimit = 100;
inline constexpr std::size_t kComparePatchFiles = 40;
inline constexpr std::uint64_t kComparePatchBytes = 524288;
inline constexpr std::uint64_t kFilePatchBytes = 65536;

// The commit a reference names: "release:<id>" (the release's source),
// "", "main" or "accepted" (the tip of refs/heads/main), "version:<id>",
// "contribution:<id>" (its tip) or an exact 40-digit lowercase commit id.
std::expected<std::string, ApiError> resolve_revision(CorvanaStore& store, std::string_view project_id,
                                                      std::string_view reference);

// {path, at, kind, bytes, binary, complete, text}
std::expected<nlohmann::json, ApiError> read_version_file(CorvanaStore& store, std::string_view project_id,
                                                          std::string_view at, std::string_view path);
// {path, at, entries, total, truncated}
std::expected<nlohmann::json, ApiError> list_version_folder(CorvanaStore& store, std::string_view project_id,
                                                            std::string_view at, std::string_view folder);
// {at, commits, hasMore}; the limit is taken as 1 to 100.
std::expected<nlohmann::json, ApiError> project_history(CorvanaStore& store, std::string_view project_id,
                                                        std::string_view at, std::uint64_t limit);
// {from, to, mergeBase, files, patches, truncated}
std::expected<nlohmann::json, ApiError> compare_revisions(CorvanaStore& store, std::string_view project_id,
                                                          std::string_view from, std::string_view to);

// {path, status}
nlohmann::json changed_file_json(const ChangedFile& file);
// One commit of a history with the versions on it and the contributions
// whose captured tip it is, both newest first as the lists give them.
nlohmann::json history_commit_json(const CommitSummary& commit, const Project& project,
                                   const std::vector<ProjectVersion>& versions,
                                   const std::vector<Contribution>& contributions);

}  // namespace elvast::corvana
