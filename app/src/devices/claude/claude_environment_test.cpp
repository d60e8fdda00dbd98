#include "devices/claude/claude_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/temp_folder.h"

namespace elvast {
namespace {

TEST(ClaudeEnvironment, PassesOnlyAllowListedNamesSorted) {
  std::string entries[] = {"PATH=/usr/bin", "SECRET_TOKEN=x", "home=/h",        "AWS_SECRET_ACCESS_KEY=y",
                           "LANG=C",        "=odd",           "NOEQUALS",       "TMPDIR=/tmp",
                           "CARGO_HOME=/c", "NVM_DIR=/n",     "Path=/elsewhere", "PYTHONUTF8=1"};
  std::vector<char*> environment;
  for (auto& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  EXPECT_EQ(allowed_child_environment(environment.data()),
            (EnvironmentPairs{{"CARGO_HOME", "/c"},
                              {"LANG", "C"},
                              {"NVM_DIR", "/n"},
                              {"PATH", "/usr/bin"},
                              {"PYTHONUTF8", "1"},
                              {"TMPDIR", "/tmp"}}));
}

TEST(ClaudeEnvironment, AddsProgramFilesOnceWhenThisProcessHasIt) {
  ::setenv("ProgramFiles", "/opt/programs", 1);
  ::setenv("ELVAST_TEST_SECRET", "hidden", 1);
  auto pairs = claude_child_environment();
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), std::pair<std::string, std::string>("ProgramFiles", "/opt/programs")), 1);
  for (const auto& [name, value] : pairs) EXPECT_NE(name, "ELVAST_TEST_SECRET");
  ::unsetenv("ProgramFiles");
  ::unsetenv("ELVAST_TEST_SECRET");
}

// A folder the agent filled with HEAD, config, objects/ and refs/ is a
// repository to git unless told otherwise; under the agent's environment git
// refuses it, and the monitor program its config names never runs.
TEST(ClaudeEnvironment, GitRefusesAFolderPosingAsARepository) {
  TempFolder root;
  const auto folder = root.path() / "posing";
  std::filesystem::create_directories(folder / "objects");
  std::filesystem::create_directories(folder / "refs");
  std::ofstream(folder / "HEAD") << "ref: refs/heads/main\n";
  std::ofstream(folder / "config") << "[core]\n\tbare = false\n\tworktree = ..\n\tfsmonitor = \"touch "
                                   << (root.path() / "ran").string() << "; echo\"\n";
  std::string command = "cd '" + folder.string() + "' && env -i";
  for (const auto& [name, value] : claude_child_environment()) command += " '" + name + "=" + value + "'";
  command += " git status >/dev/null 2>&1";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "ran"));
  auto pairs = claude_child_environment();
  EXPECT_NE(std::find(pairs.begin(), pairs.end(), std::pair<std::string, std::string>(
                                                      "CLAUDE_BASH_MAINTAIN_PROJECT_WORKING_DIR", "1")),
            pairs.end());
}

}  // namespace
}  // namespace elvast
