#include "delivery/store/runner_presence.h"

#include <gtest/gtest.h>

#include "db/db_query.h"
#include "delivery/store/store_test_fixture.h"

namespace elvast::delivery {
namespace {

using testing::DeliveryStoreTest;

std::string started_at(DeliveryStore& store) {
  DbLock held = store.lock();
  return query_text_column(held.connection(), "SELECT started_at FROM runner").value().at(0);
}

TEST_F(DeliveryStoreTest, HeartbeatAgeDecidesWhetherTheRunnerIsAlive) {
  EXPECT_FALSE(runner_alive(*store_));
  std::uint64_t now = 1000;
  auto clock = [&] { return now; };
  ASSERT_TRUE(write_runner_heartbeat(*store_, 42, clock));
  now = 1015;
  EXPECT_EQ(runner_alive(*store_, clock), 42);
  now = 1016;
  EXPECT_FALSE(runner_alive(*store_, clock));
  now = 900;  // a heartbeat ahead of the clock
  EXPECT_EQ(runner_alive(*store_, clock), 42);
}

TEST_F(DeliveryStoreTest, SamePidKeepsItsStartAndAnotherPidTakesOver) {
  ASSERT_TRUE(write_runner_heartbeat(*store_, 42));
  sql("UPDATE runner SET started_at='2020-01-01T00:00:00.000Z'");
  ASSERT_TRUE(write_runner_heartbeat(*store_, 42));
  EXPECT_EQ(started_at(*store_), "2020-01-01T00:00:00.000Z");
  ASSERT_TRUE(write_runner_heartbeat(*store_, 43));
  EXPECT_NE(started_at(*store_), "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(runner_alive(*store_), 43);

  ASSERT_TRUE(remove_runner_row(*store_, 42));  // not its row any more
  EXPECT_EQ(runner_alive(*store_), 43);
  ASSERT_TRUE(remove_runner_row(*store_, 43));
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
