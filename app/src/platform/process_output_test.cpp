#include "platform/process_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/quick_program.h"
#include "platform/test_folder.h"
#include "platform/test_process_state.h"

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

// The child sees its command and nothing else of this process: not its
// variables, not its folder, not a descriptor it left open across exec.
TEST(QuickProgram, GivesBothOutputsAndTheExitCodeOfAChildThatHasOnlyItsCommand) {
  TestFolder folder;
  ::setenv("ELVAST_QUICK_PROGRAM_OUTER", "leaked", 1);
  const int open_here = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(open_here, 3);
  auto command = shell(fmt::format(
      "echo \"$ASKED ${{ELVAST_QUICK_PROGRAM_OUTER:-unset}}\"; pwd; "
      "[ -e /proc/$$/fd/{} ] && echo open || echo closed; echo oops >&2; exit 3",
      open_here));
  command.set_environment("ASKED", "given");
  command.working_folder = folder.path();
  auto result = run_quick_program(command);
  ::close(open_here);
  ::unsetenv("ELVAST_QUICK_PROGRAM_OUTER");
  ASSERT_TRUE(result) << result.error().reason;
  EXPECT_EQ(result->output, fmt::format("given unset\n{}\nclosed\n", std::filesystem::canonical(folder.path()).string()));
  EXPECT_EQ(result->error, "oops\n");
  EXPECT_EQ(result->exit_code, 3);
}

TEST(QuickProgram, ASignalEndingTheChildIsItsExitCode) {
  auto result = run_quick_program(shell("kill -TERM $$"));
  ASSERT_TRUE(result) << result.error().reason;
  EXPECT_EQ(result->exit_code, 128 + SIGTERM);
}

TEST(QuickProgram, AProgramThatCannotStartSaysWhy) {
  auto missing = shell("true");
  missing.program = "/nonexistent/program";
  auto result = run_quick_program(missing);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().started);
  EXPECT_EQ(result.error().reason, "No such file or directory");

  auto with_nul = shell("true");
  with_nul.arguments.push_back(std::string("a\0b", 3));
  EXPECT_EQ(run_quick_program(with_nul).error().reason, "an argument contains a NUL character");
}

// A child that leaves something running in its group when it ends does not
// leave it running here.
TEST(QuickProgram, WhatTheChildLeftInItsGroupEndsWithIt) {
  auto result = run_quick_program(shell("sleep 99 >/dev/null 2>&1 & echo $!"));
  ASSERT_TRUE(result) << result.error().reason;
  const int left = std::atoi(result->output.c_str());
  ASSERT_GT(left, 0);
  EXPECT_TRUE(process_ends(left));
}

}  // namespace
}  // namespace elvast
