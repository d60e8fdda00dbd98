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
    run_periodically(clock, {.first_delay = 20s, .period = 21600s}, {}, [&] {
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

// The owner of a loop that sleeps for hours can end it at once and join it.
TEST(PeriodicLoop, AStopEndsTheSleepAtOnceAndNoRoundFollows) {
  struct Case {
    std::chrono::milliseconds first_delay;
    int sleeps_begun;  // when the stop comes
    int rounds;
  };
  // Stopped in the first delay, and in the period after the first round.
  for (const Case c : {Case{1h, 1, 0}, Case{0ms, 2, 1}}) {
    ManualClock clock;
    std::stop_source stop;
    int rounds = 0;
    std::thread loop([&] {
      run_periodically(clock, {.first_delay = c.first_delay, .period = 6h}, stop.get_token(), [&] {
        ++rounds;
        return true;
      });
    });
    ASSERT_TRUE(clock.wait_for_sleeps(c.sleeps_begun));
    stop.request_stop();
    loop.join();  // the clock never moved on
    EXPECT_EQ(rounds, c.rounds);
  }
}

}  // namespace
}  // namespace elvast
