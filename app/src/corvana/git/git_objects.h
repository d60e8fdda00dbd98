#pragma once
// Object, commit and ref operations on one project's bare repository. Each
// runs one to three isolated git commands and keeps no state; the store's
// repository lock serialises the ones that change a repository. Revisions
// from callers go behind "--end-of-options" (update-ref and commit-tree take
// only ids the store made).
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

// Forty zeros: as the expected old value of a ref, "must not exist yet".
inline constexpr std::string_view kNoCommit = "0000000000000000000000000000000000000000";

struct GitAuthor {
  std::string name;
  std::string email;
};

struct ObjectInfo {
  std::string kind;  // git's object type word: "blob", "tree", "commit"
  std::uint64_t size = 0;
};

// An empty bare repository whose default branch is main.
std::expected<void, ApiError> init_bare_repository(const GitEngine& engine, const std::filesystem::path& repository);
// Writes the empty tree and gives its id.
std::expected<std::string, ApiError> write_empty_tree(const GitEngine& engine, const std::filesystem::path& repository);
// The commit the revision names, or none; never fails.
std::optional<std::string> resolve_commit(const GitEngine& engine, const std::filesystem::path& repository,
                                          std::string_view revision);
// The tree of the revision.
std::expected<std::string, ApiError> resolve_tree(const GitEngine& engine, const std::filesystem::path& repository,
                                                  std::string_view revision);
// Writes a commit of the tree with the fixed committer and the author given;
// a message of white space only becomes "Update".
std::expected<std::string, ApiError> commit_tree(const GitEngine& engine, const std::filesystem::path& repository,
                                                 std::string_view tree, const std::vector<std::string>& parents,
                                                 std::string_view message, const GitAuthor& author);
// Moves (or, with no old id, creates) the ref only when it still holds the
// old id; any refusal is 409 "This changed since you looked. Refresh and try
// again.".
std::expected<void, ApiError> update_ref(const GitEngine& engine, const std::filesystem::path& repository,
                                         std::string_view ref, std::string_view new_id,
                                         std::optional<std::string_view> old_id);
// Type and size of "<revision>:<path>", or none when nothing is there.
std::expected<std::optional<ObjectInfo>, ApiError> object_info(const GitEngine& engine,
                                                               const std::filesystem::path& repository,
                                                               std::string_view revision, std::string_view path);
// The bytes of the file at the revision, none when the path names no file;
// 413 "<path> is larger than <limit/1024> KiB." before reading a larger one.
std::expected<std::optional<std::string>, ApiError> read_blob_at_revision(const GitEngine& engine,
                                                                          const std::filesystem::path& repository,
                                                                          std::string_view revision,
                                                                          std::string_view path, std::uint64_t limit);

}  // namespace elvast::corvana
