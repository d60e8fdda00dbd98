#include "platform/chromium/browser_launcher.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/agent_folders.h"
#include "core/temp_folder.h"

namespace elvast::chromium {
namespace {

namespace fs = std::filesystem;

// The browser runs outside any wall: one in a folder an agent may write is
// passed over among the system's usual places as well as on the search path.
TEST(FindChromium, PassesOverABrowserInAFolderAnAgentMayWrite) {
  TempFolder folder;
  const fs::path program = folder / "system" / "chromium";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\n";
  ::chmod(program.c_str(), 0755);
  AgentFolderSource grants([&] { return std::vector<fs::path>{"/usr", "/snap"}; });
  const char* saved = std::getenv("PATH");
  const std::string kept = saved ? saved : "";
  ::setenv("PATH", (folder / "system").c_str(), 1);
  const auto found = find_chromium();
  ::setenv("PATH", kept.c_str(), 1);
  EXPECT_EQ(found, program);
}

}  // namespace
}  // namespace elvast::chromium
