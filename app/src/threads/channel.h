#pragma once
// An unbounded first-in first-out channel between threads: any number of
// senders, one receiver. A sender learns when the receiver is gone (so a
// reader thread can stop), and the receiver learns when every sender is gone
// (so it need not wait for what can no longer come).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace elvast {

template <class T>
class ChannelState {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  int senders = 0;
  bool receiver_alive = true;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->senders;
    state_->changed.notify_all();
  }

  // False when the receiver is gone; the item is then dropped.
  bool send(T item) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(item));
    state_->changed.notify_one();
    return true;
  }

 private:
  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->items.clear();
  }

  // True once every sender is gone and every item was taken.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.empty() && state_->senders == 0;
  }

  // The oldest item, waiting up to `timeout` for one. Nothing when the time
  // passes, or at once when the channel is empty and every sender is gone.
  std::optional<T> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace elvast
