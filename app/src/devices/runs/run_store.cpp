/*
 * Prepares the runs database on disk and keeps the map of runs going in this process. Opening
 * works in a fixed order: folder, database file, schema, then the sweep that ends rows still
 * marked queued or running, and the first failure returns an error with no store. The store object
 * is built only after that sweep, so a run recorded through it cannot be caught by it. The
 * live-run methods share one mutex and hand out shared pointers, so a caller keeps its run after
 * the entry is removed.
 */
#include "devices/runs/run_store.h"

#include <system_error>

#include <fmt/format.h>

#include "core/store_failures.h"
#include "core/timestamp.h"
#include "db/db_failure.h"

namespace elvast::devices {
namespace {

// IF NOT EXISTS lets this batch run at every open, but it also means a column changed here does
// not reach a table that already exists. The synchronous setting belongs to the connection, so it
// has to be set again each time.
constexpr std::string_view kRunsSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;\n"
    "CREATE TABLE IF NOT EXISTS runs(id TEXT PRIMARY KEY, target_id TEXT NOT NULL, target_kind TEXT NOT NULL, "
    "target_label TEXT NOT NULL, boundary TEXT NOT NULL, sandbox_id TEXT, folder TEXT NOT NULL, source TEXT NOT NULL, "
    "task_kind TEXT NOT NULL, task TEXT NOT NULL, program TEXT, state TEXT NOT NULL, exit_code INTEGER, output_tail "
    "TEXT NOT NULL DEFAULT '', output_bytes INTEGER NOT NULL DEFAULT 0, reason TEXT, result TEXT NOT NULL DEFAULT "
    "'null', created_at TEXT NOT NULL, started_at TEXT, ended_at TEXT);";

// COALESCE keeps an end time the row already has, and ?1 fills in the time of this opening
// otherwise. The ELSE branch takes every kind except 'direct' and 'sandbox', so a new target kind
// would get the remote wording until it has its own branch.
constexpr std::string_view kMarkInterrupted =
    "UPDATE runs SET state='interrupted', ended_at=COALESCE(ended_at, ?1), reason=CASE target_kind "
    "WHEN 'direct' THEN 'Elvast was closed while this run was going; its processes ended with it.' "
    "WHEN 'sandbox' THEN 'Elvast was closed while this run was going; the command may have continued inside the "
    "sandbox and its folder was not brought back.' "
    "ELSE 'Elvast was closed while this run was going; the command may have continued on the remote computer under "
    "~/.elvast/work and its folder was not brought back.' END "
    "WHERE state IN ('queued','running')";

}  // namespace

void RunStore::add_live_run(const std::string& run_id, std::shared_ptr<LiveRun> run) {
  std::lock_guard guard(live_mutex_);
  // A second run added under the same id replaces the first entry.
  live_runs_[run_id] = std::move(run);
}

std::shared_ptr<LiveRun> RunStore::live_run(std::string_view run_id) const {
  std::lock_guard guard(live_mutex_);
  auto found = live_runs_.find(run_id);
  return found == live_runs_.end() ? nullptr : found->second;
}

void RunStore::remove_live_run(std::string_view run_id) {
  std::lock_guard guard(live_mutex_);
  // An id that is not in the map is ignored, so removing twice does no harm.
  if (auto found = live_runs_.find(run_id); found != live_runs_.end()) live_runs_.erase(found);
}

std::filesystem::path RunStore::log_path(std::string_view run_id) const {
  // The id already reads "run_<hex>", so the log is runs/run_<hex>.log.
  return data_folder_ / "runs" / fmt::format("{}.log", run_id);
}

std::expected<std::shared_ptr<RunStore>, ApiError> open_run_store(const std::filesystem::path& data_folder,
                                                                  RunStoreLinks links) {
  std::error_code error;
  // A folder that already exists is not an error here, so only the error code is checked.
  std::filesystem::create_directories(data_folder / "runs", error);
  if (error) return std::unexpected(file_failure(error.message()));
  auto connection = DbConnection::open(data_folder / "runs.sqlite");
  if (!connection) return std::unexpected(database_failure(connection.error()));
  if (auto schema = connection->execute_batch(kRunsSchema); !schema) {
    return std::unexpected(database_failure(schema.error()));
  }
  if (auto marked = connection->execute(kMarkInterrupted, now_timestamp()); !marked) {
    return std::unexpected(database_failure(marked.error()));
  }
  return std::make_shared<RunStore>(data_folder, std::move(*connection), std::move(links));
}

}  // namespace elvast::devices
