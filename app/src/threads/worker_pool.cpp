#include "threads/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "threads/named_thread.h"

namespace elvast {

struct WorkerPool::State {
  const std::size_t keep;
  const std::optional<std::string> name;
  mutable std::mutex mutex;
  std::condition_variable work_arrived;
  // Never longer than `waiting`: a job is queued only for a thread that
  // waits and has not yet taken one.
  std::deque<std::function<void()>> jobs;
  std::size_t waiting = 0;
  std::size_t threads = 0;
  bool closed = false;
};

namespace {

// One thread of the pool: its first job, then each job handed to it while it
// waits, until the pool has enough waiting threads or is gone.
void serve(const std::shared_ptr<WorkerPool::State>& state, std::function<void()> job) {
  for (;;) {
    run_guarded(state->name, job);
    // What the job holds (a request, the stores it reached) goes now, not
    // when the next job comes.
    job = nullptr;
    std::unique_lock lock(state->mutex);
    if (state->closed || state->waiting >= state->keep) {
      --state->threads;
      return;
    }
    ++state->waiting;
    state->work_arrived.wait(lock, [&] { return !state->jobs.empty() || state->closed; });
    --state->waiting;
    if (state->jobs.empty()) {
      --state->threads;
      return;
    }
    job = std::move(state->jobs.front());
    state->jobs.pop_front();
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t keep, std::optional<std::string> name)
    : state_(std::make_shared<State>(keep, std::move(name))) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->work_arrived.notify_all();
}

std::expected<void, std::string> WorkerPool::run(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->waiting > state_->jobs.size()) {
      state_->jobs.push_back(std::move(job));
      state_->work_arrived.notify_one();
      return {};
    }
    ++state_->threads;
  }
  auto started = start_detached_thread(state_->name, [state = state_, job = std::move(job)]() mutable {
    serve(state, std::move(job));
  });
  if (!started) {
    std::lock_guard lock(state_->mutex);
    --state_->threads;
  }
  return started;
}

std::size_t WorkerPool::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting;
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace elvast
