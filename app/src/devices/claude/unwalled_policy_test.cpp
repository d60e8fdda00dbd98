#include "devices/claude/unwalled_policy.h"

#include <gtest/gtest.h>

#include "core/temp_folder.h"

namespace elvast {
namespace {

TEST(UnwalledPolicy, AsksEveryChangeThePersonHasNotAllowedThemselves) {
  TempFolder folder;
  JobAccess access;
  access.folders = {folder.path()};
  const std::string inside = (folder / "a.txt").string();
  const Json write = Json{{"file_path", inside}, {"content", "x"}};
  access.allowed.push_back({"Edit", exact_request_text(Json{{"file_path", inside}}).value()});
  access.allowed_tools = {"NotebookEdit"};
  struct Case {
    std::string tool;
    Json input;
    std::optional<std::string> reason;  // none: allowed
  };
  const std::string unwalled(kUnwalledReason);
  const std::vector<Case> cases = {
      {"Write", write, unwalled},
      {"Bash", Json{{"command", "ls"}}, unwalled},
      {"Read", Json{{"file_path", inside}}, std::nullopt},
      {"Grep", Json{{"pattern", "x"}}, std::nullopt},
      {"Edit", Json{{"file_path", inside}}, std::nullopt},                // allowed exactly before
      {"NotebookEdit", Json{{"notebook_path", inside}}, std::nullopt},    // the tool is allowed
      {"Write", Json{{"file_path", "/etc/x"}}, "/etc/x is outside the granted folders."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_unwalled_permission(access, c.tool, c.input).ask_reason, c.reason) << c.tool << " " << c.input;
  }
  access.shell = true;
  EXPECT_TRUE(decide_unwalled_permission(access, "Bash", Json{{"command", "ls"}}).allowed());
}

}  // namespace
}  // namespace elvast
