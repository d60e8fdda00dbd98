/*
 * Adapts the run functions of the devices side to the interface through which the Corvana routes
 * reach runs. An adapter object shares ownership of one run store, and its overrides hand their
 * arguments to free functions over that store, returning the result or error unchanged. It holds
 * no run state of its own, so what one call starts, the others find by asking the store.
 */
#include "devices/corvana/corvana_runs.h"

#include <chrono>
#include <string>

#include "devices/runs/run_ending.h"
#include "devices/runs/run_records.h"
#include "devices/runs/run_start.h"
#include "devices/runs/run_targets.h"

namespace elvast::devices {
namespace {

class StoreRuns final : public corvana::CorvanaRuns {
 public:
  explicit StoreRuns(std::shared_ptr<RunStore> store) : store_(std::move(store)) {}

  // The `devices::` is needed: inside the class the bare name finds this member, which hides the
  // free function.
  std::expected<Json, ApiError> list_run_targets() override { return devices::list_run_targets(*store_); }

  std::expected<Json, ApiError> get_run(std::string_view run_id) override { return devices::get_run(*store_, run_id); }

  std::expected<Json, ApiError> wait_run_output(std::string_view run_id, std::uint64_t after,
                                                std::uint64_t wait_ms) override {
    return devices::wait_run_output(*store_, run_id, after, std::chrono::milliseconds(wait_ms));
  }

  std::expected<Json, ApiError> cancel_run(std::string_view run_id) override {
    return devices::cancel_run(*store_, run_id);
  }

  std::expected<Json, ApiError> list_contribution_runs(std::string_view project_id,
                                                       std::string_view contribution_id) override {
    return list_runs(*store_, ContributionFilter{std::string(project_id), std::string(contribution_id)});
  }

  // Passes the shared pointer itself where the other calls pass a reference, so the callee can
  // share ownership of the store.
  std::expected<Json, ApiError> start_run(const Json& request) override { return devices::start_run(store_, request); }

 private:
  std::shared_ptr<RunStore> store_;
};

}  // namespace

std::shared_ptr<corvana::CorvanaRuns> corvana_runs(std::shared_ptr<RunStore> store) {
  return std::make_shared<StoreRuns>(std::move(store));
}

}  // namespace elvast::devices
