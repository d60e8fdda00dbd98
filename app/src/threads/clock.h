#pragma once
// The time source of every wait, period and timeout that a test must drive.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace elvast {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // Sleeps as sleep_for does, but wakes at once when `stop` is requested;
  // true when the whole duration passed without that.
  virtual bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) = 0;
};

// The monotonic clock of the system; sleeps really sleep.
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override;
  bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) override;
};

// The process-wide system clock.
Clock& system_clock();

// A clock that moves only when the test advances it. A sleeper wakes once the
// clock has reached the end of its sleep; `wait_for_sleeps` lets a test wait
// until a thread has gone to sleep before it advances.
class ManualClock final : public Clock {
 public:
  Instant now() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
  bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) override;

  void advance(std::chrono::milliseconds duration);
  // Blocks until `count` sleeps in all have begun on this clock (or `limit`
  // passes); true when they have.
  bool wait_for_sleeps(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  Instant now_{};
  int sleeps_ = 0;
};

// A clock whose sleeps pass at once and move it on, so that a test of a
// paced loop neither waits out the pace nor drives it from another thread,
// and can read how long the loop slept in all. For one thread.
class SteppingClock final : public Clock {
 public:
  Instant now() const override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override { now_ += duration; }
  bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) override {
    if (stop.stop_requested()) return false;
    now_ += duration;
    return true;
  }

 private:
  Instant now_{};
};

}  // namespace elvast
