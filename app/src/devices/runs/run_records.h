#pragma once
// Reading runs: one row as a `Run`, the run JSON every route shows, one run
// with its output tail, and the list of the newest runs. A run that is going
// shows the length of its live output, read from memory, never the table.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_row.h"
#include "devices/runs/run_store.h"

namespace elvast::devices {

inline constexpr std::int64_t kRunsListed = 100;

struct Run {
  std::string id;
  std::string target_id;
  std::string target_kind;
  std::string target_label;
  std::string boundary;
  std::optional<std::string> sandbox_id;
  std::string folder;
  Json source;  // null when the stored text is not JSON
  std::string task_kind;
  std::string task;
  std::optional<std::string> program;
  std::string state;
  std::optional<std::int64_t> exit_code;
  std::string output_tail;
  std::int64_t output_bytes = 0;
  std::optional<std::string> reason;
  Json result;  // null when the stored text is not JSON
  std::string created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
};

DbResult<Run> read_run_row(const DbRow& row);

// 404 "That run is not on this computer." for an unknown id.
std::expected<Run, ApiError> find_run(RunStore& store, std::string_view run_id);

// The number of bytes the run's live output holds, when it has a live entry.
std::optional<std::size_t> live_output_length(const RunStore& store, std::string_view run_id);

Json run_json(const Run& run, std::optional<std::size_t> live_length);

// The run JSON with `outputTail` (empty while the run is going).
std::expected<Json, ApiError> get_run(RunStore& store, std::string_view run_id);

// Only the runs of one contribution.
struct ContributionFilter {
  std::string project_id;
  std::string contribution_id;
};

// {runs, kinds}: the newest 100 runs, newest first, then filtered.
std::expected<Json, ApiError> list_runs(RunStore& store, const std::optional<ContributionFilter>& filter = {});

}  // namespace elvast::devices
