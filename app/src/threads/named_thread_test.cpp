/*
 * Checks name cutting, naming, the exception guard and the chosen stack size on real threads.
 * Results come back through captured locals or a promise, read only after a join, a future or a
 * call that itself waits.
 */
#include "threads/named_thread.h"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(NamedThread, NamesAreCutToFifteenBytesOnACharacterBoundary) {
  EXPECT_EQ(os_thread_name("chat-turns"), "chat-turns");
  EXPECT_EQ(os_thread_name("release-request"), "release-request");
  // The prefix takes 4 bytes, which leaves room for 11 of the 16 id characters.
  EXPECT_EQ(os_thread_name(job_thread_name("0123456789abcdef")), "job-0123456789a");
  // "é" takes bytes 14 and 15: it goes whole.
  EXPECT_EQ(os_thread_name("job-0123456789\xC3\xA9x"), "job-0123456789");
}

TEST(NamedThread, ThreadsCarryTheirNames) {
  std::promise<std::string> seen;
  ASSERT_TRUE(start_detached_thread(release_thread_name(54321), [&] { seen.set_value(current_thread_name()); }));
  EXPECT_EQ(seen.get_future().get(), "release-54321");

  std::string unnamed = "unset";
  auto thread = start_joinable_thread(std::nullopt, [&] { unnamed = current_thread_name(); });
  ASSERT_TRUE(thread);
  thread->join();
  // An unnamed thread keeps whatever name the system gives it, so only the earlier thread's name
  // is ruled out.
  EXPECT_NE(unnamed, "release-54321");
}

// Without the guard the exception would end this test program.
TEST(NamedThread, AnExceptionEndsOnlyItsThreadAndIsToldWithTheName) {
  ::testing::internal::CaptureStderr();
  auto thread = start_joinable_thread(job_thread_name("j1"), [] { throw std::runtime_error("broken input"); });
  ASSERT_TRUE(thread);
  thread->join();
  // An int is no std::exception, so the message carries no reason; the call still succeeds because
  // the thread was created.
  EXPECT_TRUE(run_on_thread_with_stack(1u << 20, [] { throw 7; }));
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("thread job-j1 stopped on an unexpected error: broken input"), std::string::npos) << told;
  EXPECT_NE(told.find("thread (unnamed) stopped on an unexpected error\n"), std::string::npos) << told;
}

TEST(NamedThread, RunsOnAThreadWithTheGivenStackAndWaits) {
  bool ran = false;
  // The 6 MiB array fits only because 8 MiB were asked for, and writing both its ends touches the
  // far side of the stack.
  ASSERT_TRUE(run_on_thread_with_stack(8u << 20, [&] {
    // Deeper than a small stack would allow.
    volatile char depth[6u << 20];
    depth[0] = 1;
    depth[sizeof depth - 1] = 2;
    ran = depth[0] + depth[sizeof depth - 1] == 3;
  }));
  EXPECT_TRUE(ran);
  // One byte is below the system's minimum stack size, so no thread starts.
  EXPECT_FALSE(run_on_thread_with_stack(1, [] {}));
}

}  // namespace
}  // namespace elvast
