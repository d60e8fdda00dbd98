#pragma once
// The git that the Corvana store works with: found once when the store opens,
// with a private home folder that gives git none of the person's
// configuration, hooks or ignore files.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace elvast::corvana {

struct GitEngine {
  std::filesystem::path git;   // the program that discovery found
  std::string version;         // "2.39.5": what `git --version` printed after "git version "
  std::filesystem::path home;  // the engine folder: no-hooks, tmp and gitconfig
  std::filesystem::path tmp;   // <home>/tmp, where scratch index files live
};

// Where discovery looks: the folders of a search path, then fixed places.
struct GitSearch {
  std::optional<std::string> path_variable;          // PATH, when it is set
  std::vector<std::filesystem::path> fixed_programs;  // tried in order when PATH has none
};

// This process's PATH, then the places distributions install git.
GitSearch system_git_search();

inline constexpr std::string_view kGitNotInstalled =
    "Git is not installed on this computer. Install Git to create and version projects here.";

// Prepares <home>/no-hooks, <home>/tmp and <home>/gitconfig (written only
// when no regular file of that name exists), finds git and asks its version.
// A failure is the reason git is unavailable, as a sentence or the system's
// text.
std::expected<GitEngine, std::string> discover_git(const std::filesystem::path& home,
                                                   const GitSearch& search = system_git_search());

}  // namespace elvast::corvana
