/*
 * Shares one run per key through a map of flights under one mutex: the first caller adds a flight,
 * works unlocked, then records the outcome, erases the entry and wakes the waiters. Closing waits
 * until both the map and the count of started threads are empty.
 */
#include "threads/single_flight.h"

#include "core/try.h"
#include "threads/named_thread.h"

namespace elvast {

SingleFlight::SingleFlight(std::string closed_message) : closed_message_(std::move(closed_message)) {}

SingleFlight::~SingleFlight() { close(); }

SingleFlight::Outcome SingleFlight::run(const std::string& key, const Work& work) {
  std::shared_ptr<Flight> flight;
  {
    std::unique_lock lock(mutex_);
    // Looked up before `closed_` is tested, so a caller can still join a run under way during
    // closing.
    if (auto found = flights_.find(key); found != flights_.end()) {
      flight = found->second;
      ++flight->waiting;
      changed_.wait(lock, [&] { return flight->done; });
      return flight->outcome;
    }
    if (closed_) return std::unexpected(closed_message_);
    flight = std::make_shared<Flight>();
    flights_.emplace(key, flight);
  }
  Outcome outcome = work();
  // Told under the lock: once `close` sees nothing under way, nothing here
  // touches this object again.
  std::lock_guard lock(mutex_);
  flight->outcome = outcome;
  flight->done = true;
  flights_.erase(key);
  changed_.notify_all();
  return outcome;
}

SingleFlight::Outcome SingleFlight::start(const std::string& key, Work work) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(closed_message_);
    // Counted before the thread exists, so `close` cannot miss one that has not reached `run` yet.
    ++threads_;
  }
  auto body = [this, key, work = std::move(work)] {
    // If closing came in between, `run` refuses and the work never starts.
    ignore_failure(run(key, work), "the work reports its own failure where it matters");
    std::lock_guard lock(mutex_);
    --threads_;
    changed_.notify_all();
  };
  auto started = start_detached_thread(std::nullopt, std::move(body));
  if (started) return {};
  std::lock_guard lock(mutex_);
  // No thread will lower the count, and `close` would otherwise wait forever.
  --threads_;
  changed_.notify_all();
  return std::unexpected(started.error());
}

int SingleFlight::waiting(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = flights_.find(key);
  return found == flights_.end() ? 0 : found->second->waiting;
}

void SingleFlight::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  changed_.wait(lock, [&] { return threads_ == 0 && flights_.empty(); });
}

}  // namespace elvast
