#pragma once
// Threads kept for the next short job, so a busy page does not pay the
// system's thread start and end for every request it makes. A job takes a
// thread that waits for work when one is free and a new thread otherwise: no
// job ever waits behind another, so a long one (a stream held open for
// minutes) never holds up the short ones. At most `keep` threads wait for
// work; one that finishes while that many already wait ends.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace elvast {

class WorkerPool {
 public:
  // `name` names every thread of the pool, as the catalogue names threads.
  explicit WorkerPool(std::size_t keep, std::optional<std::string> name = std::nullopt);
  // The threads that wait for work end; those still at a job end after it.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a thread of the pool. Fails with the system's reason only
  // when a new thread was needed and could not be started; the job has not
  // run then, and the caller answers for it. An exception escaping the job
  // is told on the error output and the thread goes on serving.
  std::expected<void, std::string> run(std::function<void()> job);

  // The threads waiting for work, and all the pool's threads alive.
  std::size_t waiting() const;
  std::size_t threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace elvast
