#pragma once
// Plain folders and trees: write a tree's files into a folder, record a
// folder as a tree, and ask whether a folder holds files its ignore rules
// keep out. Each works through a scratch index of its own in the engine's
// tmp folder, removed on every way out.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "corvana/git/folder_files.h"
#include "corvana/git/git_engine.h"

namespace elvast::corvana {

// Writes every file of the tree into the folder (made when missing),
// replacing files of the same path; nothing else in the folder is touched.
std::expected<void, ApiError> checkout_tree(const GitEngine& engine, const std::filesystem::path& repository,
                                            std::string_view tree, const std::filesystem::path& folder);
// A folder recorded as a tree, and what of the folder the tree leaves out
// although the folder's ignore rules do not, sorted by path.
struct FolderSnapshot {
  std::string tree;
  std::vector<LeftOutFile> left_out;
};

// The tree that records the folder's files: every file that the base tree
// holds, every one of `forced` and every other one that the folder's ignore
// rules (its ignore files at every level and the repository's exclude file)
// do not exclude. A repository inside the folder is stored as its files,
// without its ".git"; names git refuses are left out.
std::expected<FolderSnapshot, ApiError> snapshot_folder(const GitEngine& engine,
                                                        const std::filesystem::path& repository,
                                                        const std::filesystem::path& folder, std::string_view base,
                                                        const std::vector<std::string>& forced = {});
// True when the folder holds files that are not in the tree and that its
// ignore rules exclude.
std::expected<bool, ApiError> has_ignored_files(const GitEngine& engine, const std::filesystem::path& repository,
                                                const std::filesystem::path& folder, std::string_view tree);

}  // namespace elvast::corvana
