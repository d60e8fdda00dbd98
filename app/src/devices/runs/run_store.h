#pragma once
// runs.sqlite in the data folder behind its one connection lock, the folder
// of run logs beside it, and the live state of the runs going now behind its
// own lock. The connection lock and the live map's lock are never held
// together. Opening marks the runs an earlier process left going interrupted.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/api_error.h"
#include "core/try.h"
#include "db/db_connection.h"
#include "devices/runs/live_run.h"

namespace elvast::devices {

class DevicesStore;

// The work folder of a Corvana contribution, or the refusal of the
// repository store (a missing folder, a decided contribution).
using ContributionFolderResolver = std::function<std::expected<std::filesystem::path, ApiError>(
    std::string_view project_id, std::string_view contribution_id)>;

// What the runs reach beyond their own database: the devices store (this
// computer's id, grants, sandboxes, computers, the host and the runtime) and
// the contribution folders of the repository store.
struct RunStoreLinks {
  std::shared_ptr<DevicesStore> devices;
  ContributionFolderResolver resolve_contribution_folder;
};

class RunStore {
 public:
  RunStore(std::filesystem::path data_folder, DbConnection connection, RunStoreLinks links = {})
      : data_folder_(std::move(data_folder)), connection_(std::move(connection)), links_(std::move(links)) {}

  const std::filesystem::path& data_folder() const { return data_folder_; }
  // Null only for a store opened without links (tests of the table alone).
  DevicesStore* devices() const { return links_.devices.get(); }
  const ContributionFolderResolver& resolve_contribution_folder() const { return links_.resolve_contribution_folder; }
  // runs/run_<id>.log in the data folder.
  std::filesystem::path log_path(std::string_view run_id) const;

  // Runs `operation(connection)` under the connection lock; a transaction an
  // earlier holder left open is rolled back first.
  template <class Operation>
  auto with_connection(Operation&& operation) -> std::invoke_result_t<Operation&, DbConnection&> {
    std::lock_guard guard(connection_mutex_);
    if (connection_.in_transaction()) {
      ignore_failure(connection_.execute_batch("ROLLBACK"),
                     "a rollback that fails leaves the transaction open, and the next BEGIN fails with it");
    }
    return operation(connection_);
  }

  // The live runs by run id.
  void add_live_run(const std::string& run_id, std::shared_ptr<LiveRun> run);
  std::shared_ptr<LiveRun> live_run(std::string_view run_id) const;
  void remove_live_run(std::string_view run_id);

 private:
  std::filesystem::path data_folder_;
  std::mutex connection_mutex_;
  DbConnection connection_;
  mutable std::mutex live_mutex_;
  std::map<std::string, std::shared_ptr<LiveRun>, std::less<>> live_runs_;
  RunStoreLinks links_;
};

// Creates the `runs` folder and runs.sqlite with its table when missing, and
// marks every queued or running run interrupted with the reason of its kind.
std::expected<std::shared_ptr<RunStore>, ApiError> open_run_store(const std::filesystem::path& data_folder,
                                                                  RunStoreLinks links = {});

}  // namespace elvast::devices
