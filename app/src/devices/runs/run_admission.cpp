/*
 * Decides whether a new run may start and writes its row. insert_run holds the store's connection
 * while it registers the live run, opens a transaction and lets admit compare the run with the
 * rows still marked queued or running. A row counts as going only if its live run in memory has
 * not ended, so the two together, not the table alone, decide what blocks. A refusal or failure
 * leaves before the commit, and the live run is taken out again.
 */
#include "devices/runs/run_admission.h"

#include <system_error>

#include <fmt/format.h>

#include "core/json_writer.h"
#include "core/paths.h"
#include "core/store_failures.h"
#include "core/timestamp.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "db/db_transaction.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStaleReason = "This run stopped without its result being saved.";

struct GoingRun {
  std::string id;
  std::string target_id;
  std::string folder;
};

// Columns are read by position, so their order must match the SELECT in admit.
DbResult<GoingRun> going_run_from_row(const DbRow& row) {
  auto id = row.text(0);
  if (!id) return std::unexpected(id.error());
  auto target = row.text(1);
  if (!target) return std::unexpected(target.error());
  auto folder = row.text(2);
  if (!folder) return std::unexpected(folder.error());
  return GoingRun{std::move(*id), std::move(*target), std::move(*folder)};
}

bool is_going(const RunStore& store, const std::string& run_id) {
  auto live = store.live_run(run_id);
  return live && !live->ended();
}

// Asks both ways, since a run in a parent folder and one in its subfolder could touch the same
// files.
bool overlaps(const fs::path& folder, const fs::path& other) {
  return lies_within(folder, other) || lies_within(other, folder);
}

DbResult<bool> admit(DbConnection& connection, const RunStore& store, const NewRun& run, const fs::path& folder) {
  auto going = query_rows(connection, "SELECT id, target_id, folder FROM runs WHERE state IN ('queued','running')",
                          going_run_from_row);
  if (!going) return std::unexpected(going.error());
  for (const auto& other : *going) {
    if (other.id == run.id) continue;
    if (!is_going(store, other.id)) {
      // COALESCE keeps an end time the row already has. The loop then goes on, because another row
      // may still block the run.
      auto marked = connection.execute(
          "UPDATE runs SET state='interrupted', reason=?1, ended_at=COALESCE(ended_at, ?2) WHERE id=?3", kStaleReason,
          now_timestamp(), other.id);
      if (!marked) return std::unexpected(marked.error());
      continue;
    }
    if (other.target_id == run.target_id || overlaps(folder, fs::path(other.folder))) return false;
  }
  auto inserted = connection.execute(
      "INSERT INTO runs (id, target_id, target_kind, target_label, boundary, sandbox_id, folder, source, task_kind, "
      "task, program, state, created_at, started_at)\n"
      "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'running', ?12, ?12)",
      run.id, run.target_id, run.target_kind, run.target_label, run.boundary, run.sandbox_id, folder.string(),
      write_json(run.source).value_or("null"), run.task_kind, run.task, run.program, now_timestamp());
  if (!inserted) return std::unexpected(inserted.error());
  // The limit counts going rows too, but those are not deleted however old. With one going row
  // older than 150 ended ones, plus the new one, the 51 oldest ended rows go and 101 remain.
  auto pruned = connection.execute(
      "DELETE FROM runs WHERE state NOT IN ('queued','running') AND id NOT IN (SELECT id FROM runs ORDER BY "
      "created_at DESC LIMIT ?1)",
      kRunsKept);
  if (!pruned) return std::unexpected(pruned.error());
  return true;
}

}  // namespace

std::expected<void, ApiError> insert_run(RunStore& store, const NewRun& run, std::shared_ptr<LiveRun> live) {
  auto inserted = store.with_connection([&](DbConnection& connection) -> std::expected<void, ApiError> {
    std::error_code error;
    const fs::path folder = fs::canonical(run.folder, error);
    if (error) return std::unexpected(file_failure(error.message()));
    store.add_live_run(run.id, live);
    // SQLite takes the write lock here, before the check reads, so no other connection can add a
    // run between check and insert.
    auto transaction = DbTransaction::begin_immediate(connection);
    if (!transaction) return std::unexpected(database_failure(transaction.error()));
    auto admitted = admit(connection, store, run, folder);
    if (!admitted) return std::unexpected(database_failure(admitted.error()));
    if (!*admitted) {
      return std::unexpected(api_error(409, "A run is already going on that target or folder. Wait for it or cancel it."));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(database_failure(committed.error()));
    return {};
  });
  if (!inserted) store.remove_live_run(run.id);
  return inserted;
}

// Takes the row out of the going states, so that later admissions pass over it; ended_at is not
// set here.
std::expected<void, ApiError> fail_run(RunStore& store, std::string_view system_error, std::string_view run_id) {
  auto failed = store.with_connection([&](DbConnection& connection) {
    return connection.execute("UPDATE runs SET state='failed', reason=?1 WHERE id=?2",
                              fmt::format("The run could not start ({}).", system_error), run_id);
  });
  if (!failed) return std::unexpected(database_failure(failed.error()));
  return {};
}

ApiError time_limit_error() { return api_error(400, "Choose a time limit between 1 and 21600 seconds."); }

ApiError run_start_error(std::string_view program) {
  return api_error(503, fmt::format("\u201c{}\u201d was not found on this computer.", program));
}

}  // namespace elvast::devices
