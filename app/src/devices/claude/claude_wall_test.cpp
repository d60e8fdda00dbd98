#include "devices/claude/claude_wall.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/temp_folder.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

bool lists(const std::vector<fs::path>& places, const fs::path& place) {
  return std::find(places.begin(), places.end(), place) != places.end();
}

// What of the person's home the wall shows: the program folders on the PATH
// and an npm prefix's packages, the certificates named; never a PATH entry
// that would show the whole home or more. It writes in the job's own Claude
// Code state, never in the person's.
TEST(ClaudeWall, ShowsOnlyWhatClaudeCodeAndItsCommandsNeed) {
  TempFolder folder;
  const fs::path home = folder / "home";
  fs::create_directories(home / ".nvm" / "v1" / "bin");
  fs::create_directories(home / ".nvm" / "v1" / "lib" / "node_modules");
  const ClaudeWall wall{ConfinementKind::landlock, {folder / "project"}, folder / "scratch", folder / "job-state"};
  EnvironmentPairs environment = {
      {"HOME", home.string()},
      {"PATH", "/usr/bin:" + (home / ".local/bin").string() + ":" + home.string() + ":/:" + folder.path().string() +
                   ":relative:" + (home / ".nvm/v1/bin").string()},
      {"NODE_EXTRA_CA_CERTS", (home / "proxy-ca.pem").string()}};
  Confinement confinement = claude_confinement(wall, "/usr/bin/claude", environment, {folder / "contract.md"});
  for (const fs::path& shown : {fs::path("/usr/bin"), home / ".local/bin", home / ".nvm/v1/bin",
                                home / ".nvm/v1/lib/node_modules", home / "proxy-ca.pem", folder / "contract.md"}) {
    EXPECT_TRUE(lists(confinement.readable, shown)) << shown;
  }
  for (const fs::path& hidden : {home, fs::path("/"), folder.path(), fs::path("relative")}) {
    EXPECT_FALSE(lists(confinement.readable, hidden)) << hidden;
  }
  const std::vector<fs::path> writable = {folder / "project", folder / "scratch", folder / "job-state"};
  EXPECT_EQ(confinement.writable, writable);

  environment.emplace_back("CLAUDE_CONFIG_DIR", (folder / "state").string());
  confinement = claude_confinement(wall, "/usr/bin/claude", environment, {});
  EXPECT_EQ(confinement.writable, writable);
  EXPECT_FALSE(lists(confinement.readable, folder / "state"));
  const EnvironmentPairs added = claude_wall_environment(wall);
  EXPECT_NE(std::find(added.begin(), added.end(), std::pair<std::string, std::string>{"CLAUDE_CONFIG_DIR",
                                                                                     (folder / "job-state").string()}),
            added.end());
}

TEST(ClaudeWall, ARefusalInAToolsOutputIsSaidWithTheLineThatTellsIt) {
  EXPECT_EQ(wall_refusal_note("made a\ntouch: cannot touch '/home/me/x': Permission denied\n"),
            "The system refused a step of the agent (\u201ctouch: cannot touch '/home/me/x': Permission denied\u201d): "
            "agent jobs can change files only in their granted folders, and the rest of this computer is out of their "
            "sight.");
  EXPECT_TRUE(wall_refusal_note("Error: EACCES: permission denied, open '/home/me/.bashrc'"));
  EXPECT_TRUE(wall_refusal_note("mkdir: cannot create directory '/x': Read-only file system"));
  EXPECT_FALSE(wall_refusal_note("3 passed, 0 failed"));
}

}  // namespace
}  // namespace elvast
