/*
 * Covers both halves of the agent folder code: the judgement whether a folder lies inside a root,
 * tried on a real folder tree with links, and the process-wide list of sources, tried with made-up
 * paths that need not exist.
 */
#include "core/agent_folders.h"

#include <gtest/gtest.h>

#include "core/temp_folder.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

TEST(AgentFolders, InsideIsJudgedOnTheNamesAndThroughLinks) {
  TempFolder folder;
  const fs::path grant = folder / "grant";
  fs::create_directories(grant / "bin");
  fs::create_directories(folder / "grant2" / "bin");
  fs::create_directories(folder / "elsewhere");
  fs::create_directory_symlink(grant / "bin", folder / "elsewhere" / "bin");  // a PATH folder leading into the grant
  fs::create_directory_symlink(folder / "elsewhere", folder / "grant-link");  // a grant named by a link
  struct Case {
    fs::path folder;
    std::vector<fs::path> roots;
    bool inside;
  };
  // The names are compared piece by piece, so "grant2" is not inside "grant" though its text
  // begins the same. The ".." case leaves the grant again once normalised, a missing folder still
  // counts by its name, and slashes at the end of either side change nothing. The two link cases
  // are inside only after links are resolved, once on the folder's side and once on the root's.
  const std::vector<Case> cases = {
      {grant, {grant}, true},
      {grant / "bin", {grant}, true},
      {grant / "bin/", {grant / ""}, true},
      {grant / "missing" / "bin", {grant}, true},
      {grant / "bin" / ".." / ".." / "grant2" / "bin", {grant}, false},
      {folder / "grant2" / "bin", {grant}, false},
      {folder / "elsewhere" / "bin", {grant}, true},
      {folder / "elsewhere", {folder / "grant-link"}, true},
      {folder.path(), {grant}, false},
      {grant / "bin", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lies_within_any(c.folder, c.roots), c.inside) << c.folder;
  }
}

// The first and last checks expect no source at all, so no other one may be alive in the test
// program meanwhile. With none, only the relative and empty entries are dropped.
TEST(AgentFolders, CountWhileTheirSourceLivesAndLeaveTheSearchPath) {
  EXPECT_EQ(path_outside_agent_folders("/usr/bin:relative::/srv/grant/bin:/bin"), "/usr/bin:/srv/grant/bin:/bin");
  {
    // The empty path must be skipped, and the folders come in the order the sources were
    // registered.
    AgentFolderSource grants([] { return std::vector<fs::path>{"/srv/grant", ""}; });
    AgentFolderSource jobs([] { return std::vector<fs::path>{"/srv/jobs"}; });
    EXPECT_EQ(agent_folders(), (std::vector<fs::path>{"/srv/grant", "/srv/jobs"}));
    EXPECT_EQ(path_outside_agent_folders("/usr/bin:/srv/grant/bin:/srv/jobs/x/bin:/srv/grants/bin:/bin"),
              "/usr/bin:/srv/grants/bin:/bin");
    EXPECT_EQ(outside_agent_folders({"/srv/grant", "/opt/bin"}), std::vector<fs::path>{"/opt/bin"});
  }
  EXPECT_TRUE(agent_folders().empty());
  EXPECT_EQ(outside_agent_folders({"/srv/grant"}), std::vector<fs::path>{"/srv/grant"});
}

}  // namespace
}  // namespace elvast
