#pragma once
// A value behind its own lock, held only for one short read or change.
#include <mutex>
#include <utility>

namespace elvast {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `change` with the value under the lock and gives back its result.
  template <typename F>
  decltype(auto) with(F&& change) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(change)(value_);
  }
  template <typename F>
  decltype(auto) with(F&& read) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(read)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace elvast
