#include "threads/worker_pool.h"

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace elvast {
namespace {

// Waits for a state the pool reaches on its own threads.
template <typename Test>
void wait_for(Test test) {
  while (!test()) std::this_thread::yield();
}

TEST(WorkerPool, AJobNeverWaitsBehindOneThatHoldsItsThread) {
  WorkerPool pool(1);
  std::promise<void> release;
  auto held = release.get_future().share();
  std::promise<void> long_started;
  ASSERT_TRUE(pool.run([&long_started, held] {
    long_started.set_value();
    held.wait();
  }));
  long_started.get_future().wait();
  // The only thread is busy and none waits: the next job gets a thread of its own.
  std::promise<void> short_done;
  ASSERT_TRUE(pool.run([&] { short_done.set_value(); }));
  short_done.get_future().wait();
  release.set_value();
  wait_for([&] { return pool.threads() == 1 && pool.waiting() == 1; });
}

// How many jobs the calling thread ran before this one.
int jobs_before_on_this_thread() {
  thread_local int jobs = 0;
  return jobs++;
}

TEST(WorkerPool, FinishedThreadsServeTheNextJobsAndOnlyTheKeptOnesStay) {
  constexpr std::size_t kKeep = 2;
  WorkerPool pool(kKeep, "pool-test");
  std::promise<void> release;
  auto held = release.get_future().share();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.run([held] {
    jobs_before_on_this_thread();
    held.wait();
  }));
  wait_for([&] { return pool.threads() == 5; });
  release.set_value();
  wait_for([&] { return pool.threads() == kKeep && pool.waiting() == kKeep; });

  // Later jobs, one at a time, run on the threads that stayed.
  for (int i = 0; i < 6; ++i) {
    std::promise<int> ran;
    ASSERT_TRUE(pool.run([&] { ran.set_value(jobs_before_on_this_thread()); }));
    EXPECT_GT(ran.get_future().get(), 0);
    wait_for([&] { return pool.waiting() == kKeep; });
  }
  EXPECT_EQ(pool.threads(), kKeep);
}

TEST(WorkerPool, AJobThatThrowsIsToldAndItsThreadServesOn) {
  WorkerPool pool(1, "pool-test");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(pool.run([] { throw std::runtime_error("broken request"); }));
  wait_for([&] { return pool.waiting() == 1; });
  std::promise<void> next;
  ASSERT_TRUE(pool.run([&] { next.set_value(); }));
  next.get_future().wait();
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("thread pool-test stopped on an unexpected error: broken request"), std::string::npos) << told;
  wait_for([&] { return pool.waiting() == 1; });
  EXPECT_EQ(pool.threads(), 1u);
}

// What a job captured (a request's answer, the stores it reached) is let go
// when the job ends, not kept until the thread's next job.
TEST(WorkerPool, WhatAJobHoldsGoesWhenItEnds) {
  WorkerPool pool(1);
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  ASSERT_TRUE(pool.run([held = std::move(held)] { (void)*held; }));
  wait_for([&] { return pool.waiting() == 1; });
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace elvast
