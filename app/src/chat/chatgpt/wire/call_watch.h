#pragma once
// The checks that run beside one blocking ChatGPT operation on its own
// thread: a caller's stop check, a deadline, the re-check that the account is
// still the one the request started with. The HTTP client runs the due checks
// while it waits for the network, so the request's I/O, its timers and its
// checks all live on the calling thread and nothing outlives the call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <utility>

#include "core/api_error.h"
#include "threads/clock.h"

namespace elvast::chatgpt {

class CallWatch {
 public:
  // A check answers an error to abandon the operation, or nothing to go on.
  using Check = std::function<std::optional<ApiError>()>;

  explicit CallWatch(Clock& clock) : clock_(clock) {}
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // Removes its check when it ends.
  class Scope {
   public:
    Scope(Scope&& other) noexcept : watch_(std::exchange(other.watch_, nullptr)), id_(other.id_) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    friend class CallWatch;
    Scope(CallWatch* watch, std::uint64_t id) : watch_(watch), id_(id) {}
    CallWatch* watch_;
    std::uint64_t id_;
  };

  // Runs `check` at the next look and then every `interval`, for as long
  // as the returned scope lives. Checks are looked at in
  // the order in which they were added.
  [[nodiscard]] Scope every(std::chrono::milliseconds interval, Check check);
  // Runs `check` once `delay` has passed (and again every `delay` after).
  [[nodiscard]] Scope after(std::chrono::milliseconds delay, Check check);

  // Runs the checks that are due, in order; the first error ends the look.
  std::optional<ApiError> run_due();
  // How long until the next check is due (zero when one is due now).
  std::chrono::milliseconds until_next() const;

  Clock& clock() const { return clock_; }

 private:
  struct Entry {
    std::uint64_t id;
    std::chrono::milliseconds interval;
    Clock::Instant next;
    Check check;
  };

  Clock& clock_;
  std::list<Entry> entries_;
  std::uint64_t next_id_ = 0;
};

}  // namespace elvast::chatgpt
