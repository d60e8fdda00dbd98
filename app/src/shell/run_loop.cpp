#include "shell/run_loop.h"

namespace elvast::shell {

int RunLoop::run(const std::function<void()>& on_ready) {
  if (on_ready) on_ready();
  while (auto task = next_task(true)) (*task)();
  return exit_code().value_or(0);
}

int RunLoop::run_pending() {
  int ran = 0;
  for (; auto task = next_task(false); ++ran) (*task)();
  return ran;
}

std::optional<std::function<void()>> RunLoop::next_task(bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) changed_.wait(lock, [&] { return exit_code_ || !tasks_.empty(); });
  if (exit_code_ || tasks_.empty()) return std::nullopt;
  auto task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

void RunLoop::post(std::function<void()> task) {
  std::function<void()> wakeup;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    changed_.notify_all();
    wakeup = wakeup_;
  }
  if (wakeup) wakeup();
}

void RunLoop::set_wakeup(std::function<void()> wakeup) {
  std::lock_guard lock(mutex_);
  wakeup_ = std::move(wakeup);
}

void RunLoop::set_run_event_handler(RunEventHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void RunLoop::request_exit(std::optional<int> code) {
  RunEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (exit_code_) return;
    handler = handler_;
  }
  RunEvent request;
  request.code = code;
  if (handler) handler(request);
  if (request.exit_prevented) return;
  RunEvent exiting;
  exiting.kind = RunEvent::Kind::exiting;
  exiting.code = code;
  if (handler) handler(exiting);
  std::lock_guard lock(mutex_);
  exit_code_ = code.value_or(0);
  changed_.notify_all();
}

std::optional<int> RunLoop::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace elvast::shell
