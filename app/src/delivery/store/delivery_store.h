#pragma once
// delivery.sqlite, the one place where the windowed process and the
// background runner meet: jobs, their event log, the requests the person
// leaves for a running job, and the runner's presence row.
//
// Each process holds one connection behind one mutex. Every operation takes
// the mutex for its own statement or transaction only and never across a
// wait; a holder that failed half way leaves no transaction open for the next
// one (DbLock rolls it back).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "db/db_lock.h"
#include "db/db_row.h"

namespace elvast::delivery {

inline constexpr std::string_view kDeliveryFolderName = "delivery";
inline constexpr std::string_view kDeliveryDatabaseName = "delivery.sqlite";

// Job states.
inline constexpr std::string_view kJobQueued = "queued";
inline constexpr std::string_view kJobRunning = "running";
inline constexpr std::string_view kJobWaitingInput = "waiting-input";
inline constexpr std::string_view kJobBlocked = "blocked";
inline constexpr std::string_view kJobInterrupted = "interrupted";
inline constexpr std::string_view kJobFailed = "failed";
inline constexpr std::string_view kJobCanceled = "canceled";
inline constexpr std::string_view kJobReleased = "released";

// Queued, running or waiting for the person: the runner still owes it work.
bool is_active_job_state(std::string_view state);
// Blocked, interrupted, failed or canceled: the person may queue it again.
bool is_resumable_job_state(std::string_view state);

// One row of `jobs`, as every reader receives it: a value of its own.
struct Job {
  std::string id;
  std::string project_id;
  std::string kind;
  std::string prompt;
  std::optional<std::string> name;
  std::vector<std::string> bases;
  std::string state;
  std::string phase;
  std::string message;
  std::optional<std::string> release_id;
  std::optional<Json> blocker;
  std::optional<Json> pending;
  std::optional<std::string> contribution_id;
  std::optional<std::string> session_id;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> permission_mode;
  Json policy;  // null when none
  std::optional<std::string> claude_exe;
  Json usage;     // null when none
  Json activity;  // null when none
  std::int64_t attempts = 0;
  std::optional<std::int64_t> runner_pid;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
};

class DeliveryStore {
 public:
  DeliveryStore(std::filesystem::path folder, DbConnection connection)
      : folder_(std::move(folder)), connection_(std::move(connection)) {}

  // The delivery folder: the database, runner.lock and runner.log live here.
  const std::filesystem::path& folder() const { return folder_; }
  // Exclusive use of the connection for as long as the lock lives.
  DbLock lock() { return DbLock(mutex_, connection_); }

 private:
  std::filesystem::path folder_;
  DbConnection connection_;
  std::mutex mutex_;
};

using DeliveryStoreHandle = std::shared_ptr<DeliveryStore>;

// Opens (creating the folder, the file and the schema when missing) the store
// in the delivery folder. 503 when the folder cannot be made, 500 for SQLite.
std::expected<DeliveryStoreHandle, ApiError> open_delivery_store(const std::filesystem::path& folder);

// 404 "That job is not on this computer." for an unknown id.
std::expected<Job, ApiError> get_job(DeliveryStore& store, std::string_view job_id);
// As get_job, and 404 "That job is not in this project." for another project's job.
std::expected<Job, ApiError> get_project_job(DeliveryStore& store, std::string_view project_id,
                                             std::string_view job_id);

// "job_" and the first 24 of the 32 hex digits of a new UUID v4.
std::string new_job_id();

// One row of `SELECT * FROM jobs`, columns taken by name. JSON that does not
// parse reads as null (or absent) and never fails the read.
DbResult<Job> read_job_row(const DbRow& row);

// The event of a row of (seq, kind, data, created_at): {at, data, kind, seq}.
DbResult<Json> job_event_json(const DbRow& row);

// The stored JSON text of a column, or null when it does not parse.
Json parse_stored_json(std::string_view text);
// Compact JSON with byte-ordered keys; "null" for a value that cannot be written.
std::string compact_json(const Json& value);

}  // namespace elvast::delivery
