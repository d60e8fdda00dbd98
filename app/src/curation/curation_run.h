#pragma once
// Curation runs: one review by one curator of the Memory events and chat
// messages recorded after the account's cursor and up to the newest ones
// that existed when the run was queued. Runs are only queued here; the chat
// runner of the background runner claims, executes and ends them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "core/timestamp.h"
#include "db/db_connection.h"
#include "db/db_row.h"
#include "memory/store/memory_store.h"

namespace elvast::curation {

// The status with which a scheduled start over an empty range is refused;
// the tick takes it as the sign to postpone.
inline constexpr std::uint16_t kNothingNewStatus = 204;
// The overview lists this many of the newest runs.
inline constexpr std::int64_t kListedRuns = 20;

inline constexpr std::string_view kScheduleTrigger = "schedule";
inline constexpr std::string_view kCatchUpTrigger = "catch-up";
inline constexpr std::string_view kManualTrigger = "manual";

struct CurationRun {
  std::string id;
  std::string curator_id;
  std::string trigger;
  std::string state;
  std::string message;
  std::int64_t memory_after = 0;
  std::int64_t memory_upto = 0;
  std::int64_t chat_after = 0;
  std::int64_t chat_upto = 0;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  Json outputs = Json::object();  // a stored text that is not JSON reads as {}
  Json usage = Json::object();
  std::int64_t attempts = 0;
  std::string created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;

  bool operator==(const CurationRun&) const = default;
};

// Queues a review of everything recorded since the cursor, in one
// transaction that also moves the schedule's last and next run times. A
// range already queued or running is answered with that run; a scheduled
// range seen before is answered with its run whatever became of it; only a
// manual run is queued again over a finished range, and over an empty one.
// A scheduled start over an empty range is refused with 204 "Nothing new to
// review.".
std::expected<CurationRun, ApiError> start_curation_run(memory::MemoryStore& store, std::string_view curator_id,
                                                        std::string_view trigger, std::optional<std::string> model,
                                                        std::optional<std::string> effort,
                                                        std::int64_t now_ms = system_now_ms());

// Whether a run holds the processing key.
std::expected<bool, ApiError> curation_run_exists(DbConnection& connection, std::string_view key);

// A row of "SELECT * FROM curation_runs", columns read by name.
DbResult<CurationRun> read_curation_run_row(const DbRow& row);

// The run as every route shows it.
Json curation_run_json(const CurationRun& run);

// The account's run, or 404 "That review is not recorded.".
std::expected<CurationRun, ApiError> get_curation_run(memory::MemoryStore& store, std::string_view id);

// The account's 20 newest runs as JSON, newest first.
std::expected<Json, ApiError> list_curation_runs(memory::MemoryStore& store);

}  // namespace elvast::curation
