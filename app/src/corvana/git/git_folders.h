#pragma once
// Plain folders and trees: write a tree's files into a folder, record a
// folder as a tree, and ask whether a folder holds files its ignore rules
// keep out. Each works through a scratch index of its own in the engine's
// tmp folder, removed on every way out.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "corvana/git/git_engine.h"

namespace elvast::corvana {

// Writes every file of the tree into the folder (made when missing),
// replacing files of the same path; nothing else in the folder is touched.
std::expected<void, ApiError> checkout_tree(const GitEngine& engine, const std::filesystem::path& repository,
                                            std::string_view tree, const std::filesystem::path& folder);
// The tree that records the folder as `git add -A` stages it over an index
// seeded with the base tree, under the folder's own ignore rules.
std::expected<std::string, ApiError> snapshot_folder(const GitEngine& engine, const std::filesystem::path& repository,
                                                     const std::filesystem::path& folder, std::string_view base);
// True when the folder holds untracked files that its ignore rules exclude.
std::expected<bool, ApiError> has_ignored_files(const GitEngine& engine, const std::filesystem::path& repository,
                                                const std::filesystem::path& folder, std::string_view tree);

}  // namespace elvast::corvana
