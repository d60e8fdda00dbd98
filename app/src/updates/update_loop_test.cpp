/*
 * Runs the loop on a real thread against a hand-moved clock. Waiting for the loop's next sleep
 * before looking at the status keeps the two threads in step, since by then the check is over.
 */
#include "updates/update_loop.h"

#include <thread>

#include <gtest/gtest.h>

#include "updates/update_test_fixture.h"

namespace elvast {
namespace {

TEST(UpdateLoopTest, ChecksAfterTheFirstDelayThenEverySixHours) {
  testing::FeedFixture f;
  ManualClock clock;
  // Atomic because the test writes it while the loop's thread reads it.
  std::atomic<bool> app_present{true};
  std::thread loop([&] {
    update_loop(clock, [&]() -> std::optional<UpdateManager> {
      if (!app_present) return std::nullopt;
      return f.manager;
    }, std::chrono::seconds(5));
  });
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  EXPECT_EQ(f.manager.snapshot().phase, UpdatePhase::idle);  // nothing before the delay
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(clock.wait_for_sleeps(2));
  EXPECT_EQ(f.manager.snapshot().phase, UpdatePhase::available);
  EXPECT_EQ(f.server.requests().size(), 1u);  // the loop never downloads

  // Stops at 21,599 s, one second short of the period, to show that the second check does not come
  // early.
  clock.advance(kUpdateCheckPeriod - std::chrono::seconds(1));
  EXPECT_EQ(f.server.requests().size(), 1u);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(clock.wait_for_sleeps(3));
  EXPECT_EQ(f.server.requests().size(), 2u);

  app_present = false;
  clock.advance(kUpdateCheckPeriod);
  loop.join();  // ends once the App is gone
}

TEST(UpdateLoopTest, EndsWithoutAFeedAndAsksNothing) {
  const auto bare = create_update_manager({}, "beta", "0.4.1", {});
  ManualClock clock;
  std::thread loop([&] { update_loop(clock, [&] { return std::optional(bare); }, std::chrono::seconds(0)); });
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  // Even a delay of zero is slept once, so the clock has to be moved before the lookup runs.
  clock.advance(std::chrono::seconds(0));
  loop.join();
  EXPECT_EQ(bare.snapshot().phase, UpdatePhase::idle);
  EXPECT_FALSE(bare.snapshot().configured);
}

}  // namespace
}  // namespace elvast
