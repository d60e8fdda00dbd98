#include "threads/periodic_loop.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace elvast {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicLoop, FirstDelayThenPeriodsFromTheEndOfEachRound) {
  ManualClock clock;
  const auto start = clock.now();
  std::vector<std::chrono::milliseconds> rounds;
  std::thread loop([&] {
    run_periodically(clock, {.first_delay = 20s, .period = 21600s}, nullptr, [&] {
      rounds.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start));
      clock.advance(5s);  // a slow round pushes the next one back
      return rounds.size() < 3;
    });
  });
  int sleeps = 0;
  for (auto step : {20s, 21600s, 21600s}) {
    ASSERT_TRUE(clock.wait_for_sleeps(++sleeps));
    clock.advance(step);
  }
  loop.join();
  EXPECT_EQ(rounds, (std::vector<std::chrono::milliseconds>{20s, 21625s, 43230s}));
}

TEST(PeriodicLoop, StopFlagIsTestedBeforeEveryRound) {
  ManualClock clock;
  std::atomic<bool> stop{false};
  int rounds = 0;
  std::thread loop([&] {
    run_periodically(clock, {.first_delay = 0ms, .period = 2s}, &stop, [&] {
      ++rounds;
      return true;
    });
  });
  ASSERT_TRUE(clock.wait_for_sleeps(2));  // the first delay, then the first period
  stop = true;
  clock.advance(2s);
  loop.join();
  EXPECT_EQ(rounds, 1);
}

}  // namespace
}  // namespace elvast
