/*
 * Gives real sleeps that a stop can cut short, and a hand-driven clock whose sleepers, advancing
 * thread and sleep counters meet on one mutex and one condition variable.
 */
#include "threads/clock.h"

#include <thread>

namespace elvast {

void SystemClock::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

bool SystemClock::sleep_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate is never true, so a spurious wake does not end the sleep; only the timeout or
  // the stop does.
  woken.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The end is fixed before waiting, so advances add up: a 20 s sleep ends after two of 10 s.
  const Instant until = now_ + duration;
  ++sleeps_;
  // Wakes `wait_for_sleeps`, which waits for the raised count.
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= until; });
}

bool ManualClock::sleep_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  const Instant until = now_ + duration;
  ++sleeps_;
  changed_.notify_all();
  return changed_.wait(lock, stop, [&] { return now_ >= until; });
}

void ManualClock::advance(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
  changed_.notify_all();
}

bool ManualClock::wait_for_sleeps(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return sleeps_ >= count; });
}

}  // namespace elvast
