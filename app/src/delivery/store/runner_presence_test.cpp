#include "delivery/store/runner_presence.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "db/db_query.h"
#include "delivery/store/store_test_fixture.h"

namespace elvast::delivery {
namespace {

using testing::DeliveryStoreTest;

std::string started_at(DeliveryStore& store) {
  DbLock held = store.lock();
  return query_text_column(held.connection(), "SELECT started_at FROM runner").value().at(0);
}

// Runner rows name live processes here: this one and its parent.
const std::uint32_t kRunner = static_cast<std::uint32_t>(::getpid());
const std::uint32_t kOtherRunner = static_cast<std::uint32_t>(::getppid());

TEST_F(DeliveryStoreTest, HeartbeatAgeDecidesWhetherTheRunnerIsAlive) {
  EXPECT_FALSE(runner_alive(*store_));
  std::uint64_t now = 1000;
  auto clock = [&] { return now; };
  ASSERT_TRUE(write_runner_heartbeat(*store_, kRunner, clock));
  now = 1015;
  EXPECT_EQ(runner_alive(*store_, clock), kRunner);
  now = 1016;
  EXPECT_FALSE(runner_alive(*store_, clock));
  now = 900;  // a heartbeat ahead of the clock
  EXPECT_EQ(runner_alive(*store_, clock), kRunner);
}

// A runner killed a moment ago left a fresh heartbeat; its work is picked up
// again without waiting for the heartbeat to age.
TEST_F(DeliveryStoreTest, AFreshHeartbeatOfAnEndedProcessIsNoRunner) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(write_runner_heartbeat(*store_, static_cast<std::uint32_t>(child)));
  EXPECT_FALSE(runner_alive(*store_));
}

TEST_F(DeliveryStoreTest, SamePidKeepsItsStartAndAnotherPidTakesOver) {
  ASSERT_TRUE(write_runner_heartbeat(*store_, kRunner));
  sql("UPDATE runner SET started_at='2020-01-01T00:00:00.000Z'");
  ASSERT_TRUE(write_runner_heartbeat(*store_, kRunner));
  EXPECT_EQ(started_at(*store_), "2020-01-01T00:00:00.000Z");
  ASSERT_TRUE(write_runner_heartbeat(*store_, kOtherRunner));
  EXPECT_NE(started_at(*store_), "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(runner_alive(*store_), kOtherRunner);

  ASSERT_TRUE(remove_runner_row(*store_, kRunner));  // not its row any more
  EXPECT_EQ(runner_alive(*store_), kOtherRunner);
  ASSERT_TRUE(remove_runner_row(*store_, kOtherRunner));
  EXPECT_FALSE(runner_alive(*store_));
}

TEST_F(DeliveryStoreTest, ActiveJobsKeepTheRunnerBusy) {
  EXPECT_FALSE(has_active_jobs(*store_));
  queued_job();
  EXPECT_TRUE(has_active_jobs(*store_));
  sql("UPDATE jobs SET state='released'");
  EXPECT_FALSE(has_active_jobs(*store_));
}

}  // namespace
}  // namespace elvast::delivery
