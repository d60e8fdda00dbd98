/*
 * Two tests hold a run open with a pair of promises: `entered` tells the test that the job has
 * begun, and `release` lets it end. Between those two moments the tests act from other threads, so
 * the overlap is forced and does not depend on sleeps. The first checks that overlapping asks for
 * one key share an outcome, the second that closing waits for a started run and refuses later
 * ones.
 */
#include "threads/single_flight.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace elvast {
namespace {

using Outcome = SingleFlight::Outcome;

// Loops until `ready` holds, yielding between looks.
template <typename F>
void wait_until(F ready) {
  while (!ready()) std::this_thread::yield();
}

TEST(SingleFlight, AnAskWhileARunIsUnderWaySharesItsOutcomeAndALaterAskRunsAgain) {
  SingleFlight flight("closed");
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<int> runs{0};
  auto first = std::async(std::launch::async, [&] {
    return flight.run("main", [&]() -> Outcome {
      ++runs;
      entered.set_value();
      released.wait();
      return std::unexpected("made once");
    });
  });
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    return flight.run("main", [&]() -> Outcome {
      ++runs;
      return {};
    });
  });
  // The first run stays held until the second ask is counted as waiting. Released earlier, it
  // could end before that ask arrived, which would then run its own job and make `runs` 2.
  wait_until([&] { return flight.waiting("main") == 1; });
  // Another key is not held up by it.
  EXPECT_TRUE(flight.run("win-2", [] { return Outcome{}; }));
  release.set_value();
  EXPECT_EQ(first.get(), Outcome(std::unexpected("made once")));
  EXPECT_EQ(second.get(), Outcome(std::unexpected("made once")));
  EXPECT_EQ(runs, 1);
  // The outcome is not kept: a run asked for afterwards is a run of its own.
  EXPECT_TRUE(flight.run("main", [&]() -> Outcome {
    ++runs;
    return {};
  }));
  EXPECT_EQ(runs, 2);
}

TEST(SingleFlight, ClosingWaitsForARunOnItsOwnThreadAndRefusesLaterOnes) {
  SingleFlight flight("The program is quitting.");
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> close_returned{false};
  std::promise<bool> closed_before_the_run_ended;
  ASSERT_TRUE(flight.start("main", [&]() -> Outcome {
    entered.set_value();
    released.wait();
    // The flag is read inside the job, before it ends, so false means `close` had not returned
    // while the run was still going.
    closed_before_the_run_ended.set_value(close_returned);
    return {};
  }));
  entered.get_future().wait();
  std::thread closer([&] {
    flight.close();
    close_returned = true;
  });
  // Once closing has begun, a new run is refused at once.
  wait_until([&] { return !flight.run("probe", [] { return Outcome{}; }); });
  release.set_value();
  EXPECT_FALSE(closed_before_the_run_ended.get_future().get());
  closer.join();
  EXPECT_EQ(flight.start("main", [] { return Outcome{}; }), Outcome(std::unexpected("The program is quitting.")));
  EXPECT_EQ(flight.run("main", [] { return Outcome{}; }), Outcome(std::unexpected("The program is quitting.")));
}

}  // namespace
}  // namespace elvast
