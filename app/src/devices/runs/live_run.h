#pragma once
// The in-memory state of a going run: its output (the first MiB), a change
// counter that readers wait on, and the cancel-requested and ended flags.
// Shared by the runs map, the run's worker and every waiting reader.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace elvast::devices {

inline constexpr std::size_t kLiveOutputLimit = 1 << 20;

class LiveRun {
 public:
  // Keeps what fits of the bytes within the first MiB, then counts one change
  // and wakes every waiter, also when nothing more was kept.
  void append(std::string_view bytes);
  // Sets ended once the run's outcome is recorded, counts a change and wakes
  // every waiter.
  void mark_ended();
  void request_cancel() { cancel_requested_ = true; }

  bool ended() const { return ended_; }
  bool cancel_requested() const { return cancel_requested_; }
  // The flag itself, for workers that poll it without the lock.
  const std::atomic<bool>& cancel_flag() const { return cancel_requested_; }
  std::uint32_t changes() const { return changes_; }
  std::size_t output_length() const;
  // The kept output from the offset on (empty past its end).
  std::string output_from(std::size_t offset) const;

  // Waits until the run has ended or its output is longer than `offset`, or
  // the time has passed; true when either holds at the end.
  bool wait_for_output(std::size_t offset, std::chrono::steady_clock::time_point deadline) const;

 private:
  void count_change();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string output_;
  std::atomic<std::uint32_t> changes_{0};
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> ended_{false};
};

// The workers of sandbox and remote runs hand each piece of output here.
inline void append_run_output(LiveRun& run, std::string_view bytes) { run.append(bytes); }

}  // namespace elvast::devices
