#include "main/runner_role.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "platform/lock_file.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(RunnerRole, TakesTheLockAndLeavesWhenNothingIsQueued) {
  TempFolder temp;
  const auto folder = temp / "delivery";
  EXPECT_EQ(run_runner_role(folder), 0);
  EXPECT_TRUE(fs::exists(folder / "runner.lock"));
  // The lock went with the runner: another one may take it now.
  EXPECT_TRUE(try_lock_file(folder / "runner.lock"));
}

TEST(RunnerRole, ASecondRunnerLogsAndLeaves) {
  TempFolder temp;
  auto held = try_lock_file(temp / "runner.lock");
  ASSERT_TRUE(held);
  EXPECT_EQ(run_runner_role(temp.path()), 0);
  const std::string log = read_text(temp / "runner.log");
  EXPECT_TRUE(log.ends_with("Z another runner holds the lock; leaving\n")) << log;
}

TEST(RunnerRole, AFolderThatCannotBeMadeFails) {
  TempFolder temp;
  std::ofstream(temp / "file") << "x";
  EXPECT_NE(run_runner_role(temp / "file" / "delivery"), 0);
}

}  // namespace
}  // namespace elvast
