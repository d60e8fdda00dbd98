#include "platform/process_output.h"

#include <csignal>

#include <gtest/gtest.h>

namespace elvast {
namespace {

PreparedCommand shell(std::string script, StreamMode input = StreamMode::null) {
  PreparedCommand prepared;
  prepared.program = "/bin/sh";
  prepared.arguments = {"-c", std::move(script)};
  prepared.set_environment("PATH", "/usr/bin:/bin");
  prepared.standard_input = input;
  prepared.standard_output = StreamMode::pipe;
  prepared.standard_error = StreamMode::pipe;
  return prepared;
}

// More than a pipe holds on every stream at once: a collector that read one
// stream after the other, or wrote all input before reading, would stall.
TEST(ProcessOutput, LargeInputAndBothOutputsFlowAtOnce) {
  auto process = start_bounded_process(shell("head -c 300000 /dev/zero | tr '\\0' e >&2; cat; exit 3", StreamMode::pipe));
  ASSERT_TRUE(process);
  const std::string input(1 << 20, 'i');
  auto result = run_to_end(*process, input);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->output, input);
  EXPECT_EQ(result->error, std::string(300000, 'e'));
}

TEST(ProcessOutput, ChildThatIgnoresItsInputStillFinishes) {
  ::signal(SIGPIPE, SIG_IGN);  // as the program does at start
  auto process = start_bounded_process(shell("echo done", StreamMode::pipe));
  ASSERT_TRUE(process);
  auto result = run_to_end(*process, std::string(1 << 20, 'x'));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->output, "done\n");
}

TEST(ProcessOutput, StartFailureCarriesTheSystemText) {
  PreparedCommand missing = shell("true");
  missing.program = "/nonexistent/program";
  auto process = start_bounded_process(std::move(missing));
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error().stage, StartFailure::Stage::start);
  EXPECT_EQ(process.error().reason, "No such file or directory");
}

}  // namespace
}  // namespace elvast
