/*
 * Keeps the single row that says which process is the runner and when it last reported, and tells
 * whether any job is active. A runner writes the row with each heartbeat and deletes it when it
 * leaves; runner_alive trusts the row only while the heartbeat is fresh and the process exists.
 * Each function takes the store lock itself.
 */
#include "delivery/store/runner_presence.h"

#include "core/try.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "platform/process_identity.h"

namespace elvast::delivery {

std::expected<void, ApiError> write_runner_heartbeat(DeliveryStore& store, std::uint32_t pid,
                                                     const WallSeconds& now_seconds) {
  DbLock held = store.lock();
  const std::uint64_t seconds = now_seconds();
  // The id is fixed at 1, so later writes conflict and become updates. Expressions in SET see the
  // row as it was, so the CASE compares the old pid with the new one although pid is set in the
  // same statement.
  TRY(or_database_failure(held.connection().execute(
      "INSERT INTO runner(id, pid, started_at, heartbeat_at, heartbeat_unix) VALUES(1, ?1, ?2, ?2, ?3)\n"
      "ON CONFLICT(id) DO UPDATE SET pid=excluded.pid, heartbeat_at=excluded.heartbeat_at, "
      "heartbeat_unix=excluded.heartbeat_unix, started_at=CASE WHEN runner.pid=excluded.pid THEN "
      "runner.started_at ELSE excluded.started_at END",
      pid, now_timestamp(), seconds)));
  return {};
}

std::optional<std::int64_t> runner_alive(DeliveryStore& store, const WallSeconds& now_seconds) {
  struct Row {
    std::int64_t pid;
    std::int64_t heartbeat;
  };
  // The lambda ends the lock with the read, so the clock and process checks run without it.
  auto row = [&] {
    DbLock held = store.lock();
    return query_optional(held.connection(), "SELECT pid, heartbeat_unix FROM runner WHERE id=1",
                          [](const DbRow& r) -> DbResult<Row> {
                            const auto pid = TRY(r.integer(0));
                            const auto heartbeat = TRY(r.integer(1));
                            return Row{pid, heartbeat};
                          });
  }();
  if (!row || !*row) return std::nullopt;
  // Signed, so that the age can go below zero. With a heartbeat at 1000, 1015 is alive, 1016 is
  // not, and 900 gives -100, which is fresh.
  const auto now = static_cast<std::int64_t>(now_seconds());
  // A heartbeat ahead of the clock counts as fresh.
  if (now - (*row)->heartbeat >= kRunnerAliveSeconds) return std::nullopt;
  // A runner that died (killed, crashed) leaves a fresh heartbeat behind;
  // its queued work need not wait for the heartbeat to age.
  if (process_gone((*row)->pid)) return std::nullopt;
  return (*row)->pid;
}

std::expected<void, ApiError> remove_runner_row(DeliveryStore& store, std::uint32_t pid) {
  DbLock held = store.lock();
  // The pid condition keeps a replaced runner from deleting its successor's row; matching no row
  // is still a success.
  TRY(or_database_failure(held.connection().execute("DELETE FROM runner WHERE id=1 AND pid=?1", pid)));
  return {};
}

bool has_active_jobs(DeliveryStore& store) {
  DbLock held = store.lock();
  auto count = query_optional(held.connection(),
                              "SELECT count(*) FROM jobs WHERE state IN ('queued','running','waiting-input')",
                              [](const DbRow& row) { return row.integer(0); });
  // A failed count reads as no active jobs.
  return count && count->value_or(0) > 0;
}

}  // namespace elvast::delivery
