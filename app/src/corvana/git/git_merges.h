#pragma once
// Ancestry and merges of two lines of work in a bare repository; a merge
// writes its tree without touching any ref or work folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "corvana/git/git_engine.h"

namespace elvast::corvana {

struct MergeOutcome {
  std::string tree;                    // the merged tree, conflicted files with git's markers
  std::vector<std::string> conflicts;  // sorted by bytes, each once; empty for a clean merge
};

// The merge base of a and b, or none; never fails.
std::optional<std::string> merge_base(const GitEngine& engine, const std::filesystem::path& repository,
                                      std::string_view a, std::string_view b);
// True when a is an ancestor of b (or b itself); any failure reads as false.
bool is_ancestor(const GitEngine& engine, const std::filesystem::path& repository, std::string_view a,
                 std::string_view b);
// Merges `theirs` into `ours` as trees.
std::expected<MergeOutcome, ApiError> merge_trees(const GitEngine& engine, const std::filesystem::path& repository,
                                                  std::string_view ours, std::string_view theirs);

}  // namespace elvast::corvana
