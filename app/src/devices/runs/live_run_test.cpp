/*
 * Checks the output limit, the change count and the three ways a wait returns: on new output, at
 * the end and at its deadline.
 */
#include "devices/runs/live_run.h"

#include <thread>

#include <gtest/gtest.h>

namespace elvast::devices {
namespace {

using namespace std::chrono_literals;

TEST(LiveRun, KeepsTheFirstMebibyteAndCountsEveryAppend) {
  LiveRun run;
  run.append(std::string(700 << 10, 'a'));
  run.append(std::string(700 << 10, 'b'));
  EXPECT_EQ(run.output_length(), kLiveOutputLimit);
  EXPECT_EQ(run.output_from(kLiveOutputLimit - 1), "b");
  // The last of the 700 KiB of a, plus the 324 KiB of b that still fitted.
  EXPECT_EQ(run.output_from((700 << 10) - 1).size(), (324u << 10) + 1);
  run.append("c");
  EXPECT_EQ(run.output_length(), kLiveOutputLimit);
  EXPECT_EQ(run.changes(), 3u);
  run.mark_ended();
  EXPECT_TRUE(run.ended());
  EXPECT_EQ(run.changes(), 4u);
}

TEST(LiveRun, AReaderAtAFullBufferWakesOnEveryAppendAndReturnsAtTheEnd) {
  LiveRun run;
  run.append(std::string(kLiveOutputLimit, 'x'));
  // Output as long as the offset is not longer than it, so this wait times out.
  EXPECT_FALSE(run.wait_for_output(kLiveOutputLimit, std::chrono::steady_clock::now() + 20ms));
  std::thread writer([&] {
    for (int i = 0; i < 5; ++i) run.append("more");
    run.mark_ended();
  });
  EXPECT_TRUE(run.wait_for_output(kLiveOutputLimit, std::chrono::steady_clock::now() + 30s));
  writer.join();
  EXPECT_TRUE(run.ended());
  // The first append, five in the thread and the end make seven.
  EXPECT_EQ(run.changes(), 7u);
  // The deadline has passed, but the state is checked before waiting.
  EXPECT_TRUE(run.wait_for_output(0, std::chrono::steady_clock::now()));
}

TEST(LiveRun, AReaderBehindTheOutputReturnsAtOnce) {
  LiveRun run;
  run.append("abc");
  EXPECT_TRUE(run.wait_for_output(2, std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(run.output_from(2), "c");
  run.request_cancel();
  EXPECT_TRUE(run.cancel_requested());
}

}  // namespace
}  // namespace elvast::devices
