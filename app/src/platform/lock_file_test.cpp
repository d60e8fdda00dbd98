/*
 * Checks the lock against a second handle in this process and against a forked one, after a move
 * and after the handle is gone, then an uncontended wait and a failed open.
 */
#include "platform/lock_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/temp_folder.h"

namespace elvast {
namespace {

// Runs try_lock_file in a forked process; true when that process got the lock.
bool other_process_can_lock(const std::filesystem::path& path) {
  pid_t pid = ::fork();
  // The child opens the file itself, so it asks with a file description of its own and not the
  // parent's. _exit keeps it from running the exit handlers it inherited from the test program.
  if (pid == 0) ::_exit(try_lock_file(path) ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(LockFile, IsExclusiveAcrossHandlesAndProcessesUntilDropped) {
  TempFolder folder;
  auto path = folder / "runner.lock";
  {
    auto held = try_lock_file(path);
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_TRUE(std::filesystem::exists(path));

    auto second = try_lock_file(path);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().busy);
    EXPECT_FALSE(other_process_can_lock(path));

    // Moving the handle keeps the lock.
    LockFile moved = std::move(*held);
    EXPECT_FALSE(try_lock_file(path));
  }
  // The block's end destroyed `moved`, and closing its descriptor released the lock.
  EXPECT_TRUE(other_process_can_lock(path));
  auto again = try_lock_file(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path(), path);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(LockFile, WaitingLockIsTakenOnceFree) {
  TempFolder folder;
  auto path = folder / "adoption.lock";
  auto held = wait_lock_file(path);
  ASSERT_TRUE(held);
  EXPECT_TRUE(try_lock_file(path).error().busy);
}

// O_CREAT makes a missing file but not its folder, so the open fails before flock is tried.
TEST(LockFile, MissingFolderIsAnErrorNotBusy) {
  TempFolder folder;
  auto result = try_lock_file(folder / "absent" / "room.lock");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().busy);
  EXPECT_EQ(result.error().message, "No such file or directory");
}

}  // namespace
}  // namespace elvast
