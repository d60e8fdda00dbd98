/*
 * Runs real shell commands through the runner and checks its results and errors, then feeds the
 * failure message and the path check fixed inputs. The commands need /bin/sh, and the time limit
 * case really waits out its 200 ms. Errors are compared by status and message together, so
 * changing a sentence in the runner breaks these tests.
 */
#include "devices/bubblewrap/sandbox_command.h"

#include <gtest/gtest.h>

namespace elvast::devices {
namespace {

using namespace std::chrono_literals;

TEST(SandboxCommandTest, RunsToTheEndWithinItsLimitAndSaysWhyNot) {
  auto ran = run_sandbox_command("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, 20s);
  ASSERT_TRUE(ran) << ran.error().message;
  // A nonzero exit still comes back as a value, with both streams kept apart.
  EXPECT_EQ(ran->exit_code, 3);
  EXPECT_EQ(ran->output, "out\n");
  EXPECT_EQ(ran->error, "err\n");

  // A command past its limit is ended with what it started.
  EXPECT_EQ(run_sandbox_command("/bin/sh", {"-c", "sleep 600 & sleep 600"}, 200ms).error(),
            api_error(504, "The sandbox operation did not finish in time."));

  const auto missing = run_sandbox_command("/nonexistent/bwrap", {}, 20s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 503);
  // Only the start is compared, since the reason in the brackets comes from the failed start.
  EXPECT_TRUE(missing.error().message.starts_with("The sandbox program could not be started (")) << missing.error().message;
}

TEST(SandboxCommandTest, AFailureNamesTheFirstLineItsProgramSaid) {
  const std::string long_line(1'000, 'x');
  const struct {
    std::string said;
    std::string detail;
  } cases[] = {
      {"\n  \nbwrap: Creating new namespace failed\nsecond line\n", "bwrap: Creating new namespace failed"},
      {"", "it gave no answer"},
      {long_line, std::string(300, 'x')},
  };
  for (const auto& [said, detail] : cases) {
    EXPECT_EQ(sandbox_operation_failure(said), api_error(503, "The sandbox operation failed: " + detail));
  }
}

TEST(SandboxCommandTest, OnlyPathsInsideTheSandboxesFolderPass) {
  const std::filesystem::path root = "/data/devices/sandboxes";
  EXPECT_TRUE(require_under(root / "0123abcd" / "layer", root));
  // The sandboxes-else path begins with the root's text but is a sibling folder, so a plain string
  // prefix test would wrongly let it through.
  for (const std::filesystem::path& path : {root, root / "..", root / "0123abcd" / ".." / ".." / "elsewhere",
                                            std::filesystem::path("/data/devices/sandboxes-else/x"),
                                            std::filesystem::path("sandboxes/0123abcd")}) {
    EXPECT_EQ(require_under(path, root).error(), api_error(400, "Refusing a path outside the sandbox folder.")) << path;
  }
}

}  // namespace
}  // namespace elvast::devices
