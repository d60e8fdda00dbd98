#pragma once
// The run loop every engine shares: a queue of tasks run one at a time on the
// thread that called `run`, and the exit sequence that asks the run-event
// handler before the loop ends.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "shell/window_shell.h"

namespace elvast::shell {

class RunLoop {
 public:
  // Runs `on_ready`, then queued tasks, until an exit goes through; returns its code.
  int run(const std::function<void()>& on_ready);
  // Runs the tasks queued so far and those they queue; returns how many ran.
  int run_pending();
  void post(std::function<void()> task);
  // Called (from the posting thread) after each task is queued, for an
  // engine whose own event loop runs the tasks with `run_pending`.
  void set_wakeup(std::function<void()> wakeup);
  void set_run_event_handler(RunEventHandler handler);

  // Asks the handler; unless it holds the request back, tells it the loop is
  // exiting and ends the loop with `code` (0 when absent). Call on the loop's
  // thread.
  void request_exit(std::optional<int> code);
  std::optional<int> exit_code() const;

 private:
  std::optional<std::function<void()>> next_task(bool wait);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  RunEventHandler handler_;
  std::function<void()> wakeup_;
};

}  // namespace elvast::shell
