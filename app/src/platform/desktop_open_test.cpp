#include "platform/desktop_open.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/agent_folders.h"
#include "core/temp_folder.h"
#include "core/test_support.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

// A stand-in opener that leaves, in `reports`, a file named after its folder
// holding the search path it was given.
void fake_opener(const fs::path& folder, const fs::path& reports) {
  fs::create_directories(folder);
  const fs::path program = folder / "xdg-open";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$PATH\" > '" << (reports / folder.parent_path().filename()).string()
                         << "'\n";
  ::chmod(program.c_str(), 0755);
}

// The opener runs outside any wall, and is itself a script that looks up
// the program it hands the target to: neither it nor what it finds may come
// from a folder an agent may write.
TEST(DesktopOpen, PassesOverAnOpenerAnAgentCouldHavePut) {
  TempFolder folder;
  const fs::path reports = folder / "reports";
  fs::create_directories(reports);
  fake_opener(folder / "grant" / "bin", reports);
  fake_opener(folder / "system" / "bin", reports);
  const std::string path = (folder / "grant/bin").string() + ":" + (folder / "system/bin").string();
  AgentFolderSource grants([&] { return std::vector<fs::path>{folder / "grant"}; });
  const char* saved = std::getenv("PATH");
  const std::string kept = saved ? saved : "";
  ::setenv("PATH", path.c_str(), 1);
  auto opened = open_with_desktop("https://example.test/");
  ::setenv("PATH", kept.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(reports / "system"); }));
  EXPECT_FALSE(fs::exists(reports / "grant"));
  EXPECT_TRUE(testing::eventually([&] { return testing::read_test_file(reports / "system") == (folder / "system/bin").string(); }));
}

}  // namespace
}  // namespace elvast
