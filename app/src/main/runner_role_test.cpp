/*
 * Runs the background runner role inside the test process on temporary folders, and judges it by
 * its exit code, its lock and log files, and the job rows and presence it leaves in the delivery
 * store.
 */
#include "main/runner_role.h"

#include <fstream>

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "core/temp_folder.h"
#include "core/test_support.h"
#include "db/db_lock.h"
#include "delivery/store/delivery_store.h"
#include "delivery/store/job_progress.h"
#include "delivery/store/runner_presence.h"
#include "platform/lock_file.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(RunnerRole, TakesTheLockAndLeavesWhenNothingIsQueued) {
  TempFolder temp;
  const auto folder = temp / "delivery";
  EXPECT_EQ(run_runner_role(folder), 0);
  EXPECT_TRUE(fs::exists(folder / "runner.lock"));
  // The lock went with the runner: another one may take it now.
  EXPECT_TRUE(try_lock_file(folder / "runner.lock"));
}

TEST(RunnerRole, ASecondRunnerLogsAndLeaves) {
  TempFolder temp;
  // Held until the test ends, so the role finds the lock taken; that counts as a normal exit, not
  // a failure.
  auto held = try_lock_file(temp / "runner.lock");
  ASSERT_TRUE(held);
  EXPECT_EQ(run_runner_role(temp.path()), 0);
  const std::string log = read_text(temp / "runner.log");
  EXPECT_TRUE(log.ends_with("Z another runner holds the lock; leaving\n")) << log;
}

TEST(RunnerRole, StaysPresentWhileDeliveryWorkIsActive) {
  TempFolder temp;
  const auto folder = temp / "delivery";
  auto store = delivery::open_delivery_store(folder);
  ASSERT_TRUE(store);
  delivery::JobInsert insert;
  insert.project_id = "p1";
  insert.kind = "create";
  insert.prompt = "x";
  const std::string queued = delivery::insert_new_job(**store, insert).value()["id"];
  const std::string orphan = delivery::insert_new_job(**store, insert).value()["id"];
  {
    // The lock is released with this block, before the runner's thread starts.
    DbLock held = (*store)->lock();
    ASSERT_TRUE(held.connection().execute("UPDATE jobs SET state='running', runner_pid=1 WHERE id=?1", orphan));
  }
  // Starts at -1 so that a 0 can only come from the runner; read only after the join.
  int code = -1;
  std::thread runner([&] { code = run_runner_role(folder); });
  ASSERT_TRUE(elvast::testing::eventually([&] { return delivery::runner_alive(**store).has_value(); }));
  // The role runs on a thread of this process, so the process id it records is the test's own.
  EXPECT_EQ(delivery::runner_alive(**store), ::getpid());
  EXPECT_TRUE(elvast::testing::eventually([&] { return delivery::get_job(**store, orphan)->state == "interrupted"; }));
  // Ends the last active job, which lets the runner leave; with the job still queued the join
  // below would keep waiting.
  ASSERT_TRUE(delivery::end_job(**store, queued, "canceled", "Stopped before it started.", std::nullopt));
  runner.join();
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(delivery::runner_alive(**store));
}

TEST(RunnerRole, AFolderThatCannotBeMadeFails) {
  TempFolder temp;
  std::ofstream(temp / "file") << "x";
  // A regular file stands where the parent folder should be, so no folder can be created beneath
  // it.
  EXPECT_NE(run_runner_role(temp / "file" / "delivery"), 0);
}

}  // namespace
}  // namespace elvast
