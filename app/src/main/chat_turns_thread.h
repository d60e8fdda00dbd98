#pragma once
// The runner's "chat-turns" thread: the profile's queued chat turns are
// answered here, one at a time, while the runner is present.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "main/runner_stores.h"

namespace elvast {

namespace chat {
struct ChatRunnerContext;
}

class ChatTurnsThread {
 public:
  // Starts the thread over the runner's own stores; none when it cannot start.
  static std::optional<ChatTurnsThread> start(const RunnerStores& stores, const std::filesystem::path& data_folder);

  ChatTurnsThread(ChatTurnsThread&&) noexcept;
  ~ChatTurnsThread();

  // Whether a turn or a curation review of the profile waits or runs: the
  // runner stays for it.
  bool has_work() const;
  // Raises the stop flag; the turn in flight is finished and recorded first.
  void stop();

 private:
  ChatTurnsThread() = default;
  std::shared_ptr<chat::ChatRunnerContext> context_;
  std::unique_ptr<std::atomic<bool>> stop_ = std::make_unique<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace elvast
