#include "platform/process_stat.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace elvast {
namespace {

// A process may name itself with spaces and parentheses; the fields after
// the name are still counted right, and a process that has ended gives none.
TEST(ProcessStat, FieldsAfterANameOfAnyCharactersAndNoneForAnEndedProcess) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "a) 1 (2 ) 3");
    ::close(ready[0]);
    ::close(ready[1]);  // tells the parent the name is set
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ignored;
  static_cast<void>(::read(ready[0], &ignored, 1));
  ::close(ready[0]);
  EXPECT_EQ(process_stat_field(child, 4), std::to_string(::getpid()));
  EXPECT_EQ(process_stat_field(child, 5), std::to_string(::getpgrp()));
  EXPECT_EQ(process_stat_field(child, 200), std::nullopt);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(process_stat_field(child, 4), std::nullopt);
}

}  // namespace
}  // namespace elvast
