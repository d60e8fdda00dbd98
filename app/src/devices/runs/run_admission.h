#pragma once
// Admitting a run into runs.sqlite: one going run per execution target and
// per folder tree, written as running from the start, with old ended runs
// pruned; and the refusals the start of a run builds here.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/runs/run_store.h"

namespace elvast::devices {

inline constexpr std::int64_t kRunsKept = 100;

// What the start of a run hands to admission.
struct NewRun {
  std::string id;
  std::string target_id;
  std::string target_kind;
  std::string target_label;
  std::string boundary;
  std::optional<std::string> sandbox_id;
  std::filesystem::path folder;
  Json source;
  std::string task_kind;
  std::string task;
  std::optional<std::string> program;
};

// Resolves the folder to its canonical path (503 when it cannot), refuses a
// run whose target is in use or whose folder contains, or lies in, the folder
// of a going run (409), then inserts it as running and prunes ended runs
// beyond the newest 100. The check, insert and prune are one transaction
// under the run store's lock: either the run is admitted whole or nothing
// changes. `live` is registered under the same lock before the row exists, so
// a going row whose live run is missing or has ended belongs to no run of this
// process (its final write failed): it is marked interrupted and blocks no one.
std::expected<void, ApiError> insert_run(RunStore& store, const NewRun& run, std::shared_ptr<LiveRun> live);

// Marks an admitted run failed when its worker thread could not start.
std::expected<void, ApiError> fail_run(RunStore& store, std::string_view system_error, std::string_view run_id);

// 400 "Choose a time limit between 1 and 21600 seconds."
ApiError time_limit_error();
// 503 "“<program>” was not found on this computer."
ApiError run_start_error(std::string_view program);

}  // namespace elvast::devices
