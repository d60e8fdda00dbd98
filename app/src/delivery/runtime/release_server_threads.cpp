#include "delivery/runtime/release_server_threads.h"

#include <thread>

#include "delivery/runtime/release_server.h"
#include "threads/named_thread.h"

namespace elvast::delivery {
namespace {

constexpr std::chrono::milliseconds kAcceptWait{20};
constexpr std::chrono::milliseconds kAcceptFailurePause{100};
// A thread done with its connection waits this long for its next turn.
constexpr std::chrono::seconds kIdleThreadWait{10};

}  // namespace

ReleaseServerThreads::ReleaseServerThreads(LoopbackListener listener, Serve serve)
    : listener_(std::move(listener)), serve_(std::move(serve)), port_(listener_.port()) {}

std::expected<std::shared_ptr<ReleaseServerThreads>, std::string> ReleaseServerThreads::start(
    LoopbackListener listener, Serve serve) {
  std::shared_ptr<ReleaseServerThreads> threads(new ReleaseServerThreads(std::move(listener), std::move(serve)));
  auto started = start_detached_thread(release_thread_name(threads->port_), [threads] { threads->take_turns(true); });
  if (!started) return std::unexpected(started.error());
  return threads;
}

void ReleaseServerThreads::stop() {
  stopping_ = true;
  std::unique_lock lock(mutex_);
  closing_.wait(lock, [this] { return closed_; });
}

void ReleaseServerThreads::take_turns(bool at_listener) {
  bool named_for_listener = true;  // every thread starts at the listener
  while (true) {
    if (!at_listener && !wait_for_turn()) return;
    if (!named_for_listener) rename_this_thread(release_thread_name(port_));
    named_for_listener = true;
    std::optional<LoopbackConnection> connection = accept_next();
    if (!connection) return;
    // Without a thread to take the listener, this one keeps it and accepts
    // again after its connection.
    at_listener = true;
    bool offered = false;
    const std::uint64_t number = note_receiving(*connection);
    Steps steps;
    steps.before_waiting = [&] {
      if (offered) return;
      offered = true;
      if (!pass_the_listener()) return;
      at_listener = false;
      rename_this_thread(kReleaseRequestThread);
      named_for_listener = false;
    };
    steps.request_received = [this, number] { request_done(number); };
    serve_(*connection, steps);
    request_done(number);
    connections_.fetch_sub(1);
    connection.reset();
  }
}

bool ReleaseServerThreads::wait_for_turn() {
  std::unique_lock lock(mutex_);
  ++idle_;
  const bool woken = turn_.wait_for(lock, kIdleThreadWait, [this] { return turn_offered_ || closed_; });
  --idle_;
  if (!woken || closed_) return false;
  turn_offered_ = false;
  return true;
}

std::optional<LoopbackConnection> ReleaseServerThreads::accept_next() {
  while (!stopping_) {
    auto accepted = listener_.accept(kAcceptWait);
    if (!accepted) {
      std::this_thread::sleep_for(kAcceptFailurePause);
      continue;
    }
    if (!*accepted) continue;
    // The previous count decides: the 33rd connection takes the slot of the
    // oldest one still sending its request, which ends at once, or is closed
    // unanswered when there is none.
    if (connections_.fetch_add(1) >= kReleaseConnectionLimit && !interrupt_oldest_receiving()) {
      connections_.fetch_sub(1);
      continue;
    }
    return std::move(**accepted);
  }
  listener_.close();
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
  }
  turn_.notify_all();
  closing_.notify_all();
  return std::nullopt;
}

std::uint64_t ReleaseServerThreads::note_receiving(const LoopbackConnection& connection) {
  std::lock_guard guard(receiving_mutex_);
  const std::uint64_t number = next_number_++;
  receiving_.push_back({number, &connection});
  return number;
}

void ReleaseServerThreads::request_done(std::uint64_t number) {
  std::lock_guard guard(receiving_mutex_);
  std::erase_if(receiving_, [number](const Receiving& receiving) { return receiving.number == number; });
}

// Under the lock, so the connection cannot be closed by its owner meanwhile.
bool ReleaseServerThreads::interrupt_oldest_receiving() {
  std::lock_guard guard(receiving_mutex_);
  if (receiving_.empty()) return false;
  receiving_.front().connection->interrupt();
  receiving_.pop_front();
  return true;
}

bool ReleaseServerThreads::pass_the_listener() {
  {
    std::unique_lock lock(mutex_);
    if (idle_ > 0) {
      turn_offered_ = true;
      lock.unlock();
      turn_.notify_one();
      return true;
    }
  }
  auto started = start_detached_thread(release_thread_name(port_),
                                       [self = shared_from_this()] { self->take_turns(true); });
  return started.has_value();
}

}  // namespace elvast::delivery
