#include "platform/program_update.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "platform/test_folder.h"

namespace elvast {
namespace {

TEST(ProgramUpdateTest, ReplacesTheProgramKeepingItsMode) {
  TestFolder folder;
  const auto program = folder / "elvast";
  ASSERT_TRUE(write_file_atomically(program, "old", 0750));
  ASSERT_TRUE(replace_program_file(program, "#!/bin/sh\nnew\n"));
  EXPECT_EQ(read_file_bytes(program).value(), "#!/bin/sh\nnew\n");
  EXPECT_EQ(file_mode(program), 0750u);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

  const auto missing = replace_program_file(folder / "gone", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
  EXPECT_FALSE(std::filesystem::exists(folder / "gone"));
}

TEST(ProgramUpdateTest, NewProgramStartsOnceTheOldOneHasEnded) {
  TestFolder folder;
  const auto program = folder / "program";
  const auto marker = folder / "started";
  const auto ended = folder / "ended";
  // The mark appears whole, so the test never reads it half written.
  // It also says whether it holds descriptor 77, which the old program had
  // open without close-on-exec.
  ASSERT_TRUE(write_file_atomically(program,
                                    "#!/bin/sh\n[ -e /proc/$$/fd/77 ] && held=held || held=none\n"
                                    "[ -e \"$2\" ] && echo \"$1 $held\" > \"$3.part\" && mv \"$3.part\" \"$3\"\n",
                                    0755));

  // The old program: a child of this test that arms the restart, then ends
  // a moment later after leaving a mark.
  const pid_t old_program = fork();
  ASSERT_GE(old_program, 0);
  if (old_program == 0) {
    int ends[2];
    if (::pipe(ends) != 0 || ::dup2(ends[0], 77) != 77) _exit(2);
    const bool armed = restart_after_exit(program, {"argument one", ended.string(), marker.string()}).has_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    _exit(armed && write_file_atomically(ended, "") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(old_program, &status, 0), old_program);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The new program saw the old one's last mark: it started after the end.
  EXPECT_EQ(read_file_bytes(marker).value_or(""), "argument one none\n");
}

TEST(ProgramUpdateTest, KnowsItsOwnFile) {
  const auto path = running_program_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "elvast_platform_tests");
}

}  // namespace
}  // namespace elvast
