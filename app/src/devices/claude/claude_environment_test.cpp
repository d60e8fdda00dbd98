#include "devices/claude/claude_environment.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(ClaudeEnvironment, PassesOnlyAllowListedNamesSorted) {
  std::string entries[] = {"PATH=/usr/bin", "SECRET_TOKEN=x", "home=/h", "AWS_SECRET_ACCESS_KEY=y", "LANG=C",
                           "=odd", "NOEQUALS", "TMPDIR=/tmp"};
  std::vector<char*> environment;
  for (auto& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  EXPECT_EQ(allowed_child_environment(environment.data()),
            (EnvironmentPairs{{"LANG", "C"}, {"PATH", "/usr/bin"}, {"TMPDIR", "/tmp"}, {"home", "/h"}}));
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

}  // namespace
}  // namespace elvast
