#pragma once
// For tests only: the machine's git as an engine with its home in a fresh
// temporary folder, a bare repository beside it, and commits made from
// folder contents through the layer itself.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "corvana/git/git_engine.h"
#include "corvana/git/git_folders.h"
#include "corvana/git/git_objects.h"

namespace elvast::corvana::testing {

inline void write_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class GitTestRepository {
 public:
  GitTestRepository() {
    auto engine = discover_git(folder_ / "engine");
    if (!engine) ADD_FAILURE() << "no git: " << engine.error();
    engine_ = engine.value_or(GitEngine{});
    auto made = init_bare_repository(engine_, repository());
    if (!made) ADD_FAILURE() << made.error().message;
  }

  const GitEngine& engine() const { return engine_; }
  std::filesystem::path repository() const { return folder_ / "repo.git"; }
  std::filesystem::path path(std::string_view name) const { return folder_ / name; }

  // A commit whose tree is exactly these files (path -> content), on top of
  // the parents given.
  std::string commit(const std::map<std::string, std::string>& files, std::vector<std::string> parents = {},
                     std::string_view message = "test commit") {
    const auto work = folder_ / ("work-" + std::to_string(++commits_));
    std::filesystem::create_directories(work);
    for (const auto& [name, text] : files) write_file(work / name, text);
    auto empty = write_empty_tree(engine_, repository());
    auto tree = snapshot_folder(engine_, repository(), work, empty.value_or(""));
    if (!tree) ADD_FAILURE() << tree.error().message;
    auto id = commit_tree(engine_, repository(), tree ? tree->tree : "", parents, message, GitAuthor{"Tester", "t@x.invalid"});
    if (!id) ADD_FAILURE() << id.error().message;
    return id.value_or("");
  }

 private:
  TempFolder folder_;
  GitEngine engine_;
  int commits_ = 0;
};

}  // namespace elvast::corvana::testing
