#include "delivery/service/runner_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/temp_folder.h"
#include "core/test_support.h"

namespace elvast::delivery {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RunnerSpawn, StartsTheProgramDetachedWithItsOutputInTheLog) {
  TempFolder folder;
  const std::filesystem::path program = folder / "runner.sh";
  std::ofstream(program) << "#!/bin/sh\necho \"args: $1 $2\"\necho \"session: $(ps -o sid= -p $$ | tr -d ' ') $$\" >&2\n";
  ::chmod(program.c_str(), 0755);
  const std::filesystem::path log = folder / "runner.log";
  std::ofstream(log) << "earlier line\n";
  ASSERT_TRUE(spawn_runner_process(RunnerLaunch{program, folder / "data folder", log}));
  ASSERT_TRUE(elvast::testing::eventually([&] { return read_file(log).find("session:") != std::string::npos; }));
  const std::string text = read_file(log);
  EXPECT_TRUE(text.starts_with("earlier line\n"));
  EXPECT_NE(text.find("args: --runner " + (folder / "data folder").string()), std::string::npos);
  // The runner lives in a session of its own, not in ours.
  std::istringstream session(text.substr(text.find("session:") + 8));
  std::string sid;
  session >> sid;
  EXPECT_NE(sid, std::to_string(::getsid(0)));

  auto missing = spawn_runner_process(RunnerLaunch{folder / "missing", folder.path(), log});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace elvast::delivery
