#include "main/runner_role.h"

#include "delivery/runner/delivery_runner.h"
#include "main/chat_turns_thread.h"
#include "platform/job_cgroup.h"

namespace elvast {
namespace {

// The profile's queued chat turns, answered while the runner is here.
class ChatTurnsWork final : public delivery::RunnerSideWork {
 public:
  explicit ChatTurnsWork(ChatTurnsThread turns) : turns_(std::move(turns)) {}
  bool has_work() const override { return turns_.has_work(); }
  void stop() override { turns_.stop(); }

 private:
  ChatTurnsThread turns_;
};

}  // namespace

int run_runner_role(const std::filesystem::path& data_folder) {
  // Processes a runner that died with its keepers left in their control
  // groups end before this one starts any work.
  end_abandoned_job_groups();
  delivery::RunnerOptions options;
  options.side_work = [](const delivery::RunnerProfileStores& stores) -> std::unique_ptr<delivery::RunnerSideWork> {
    auto turns = ChatTurnsThread::start(RunnerStores{stores.agents, stores.chat}, stores.data_folder);
    if (!turns) return nullptr;
    return std::make_unique<ChatTurnsWork>(std::move(*turns));
  };
  return delivery::run_delivery_runner(data_folder, options);
}

}  // namespace elvast
