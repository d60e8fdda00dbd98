#pragma once
// The curation tables of memory.sqlite (schedule, cursor, runs) and the
// account's review schedule: read (its row made on first use), changed over
// the local API and postponed by the scheduler tick. Every operation holds
// the Memory store's lock for its whole length; writes are one BEGIN
// IMMEDIATE transaction each, which also orders them against the background
// runner's connection to the same database.
#include <cstdint>
#include <expected>
#include <string>

#include "core/api_error.h"
#include "core/json.h"
#include "core/timestamp.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::curation {

// The review policy word shown by the schedule and part of every run's key.
inline constexpr std::string_view kReviewPolicy = "curation-1";
// The interval of a schedule row that has none, and of a new row.
inline constexpr std::int64_t kDefaultEveryMinutes = 15;

// Creates the three tables and the runs index when missing.
std::expected<void, ApiError> create_curation_tables(memory::MemoryStore& store);

// The schedule JSON of the account, inside a transaction the caller holds.
// A missing row is made: reviews on, every 15 minutes, due 15 minutes on.
std::expected<Json, ApiError> read_curation_schedule(DbConnection& connection, std::string_view account_id,
                                                     std::int64_t now_ms = system_now_ms());

// read_curation_schedule in a transaction of its own.
std::expected<Json, ApiError> get_curation_schedule(memory::MemoryStore& store, std::int64_t now_ms = system_now_ms());

// Applies a body of POST /elvast/api/curation/schedule ({enabled,
// everyMinutes, model, effort}, each optional) as one change: any refusal
// leaves the schedule as it was. Gives the schedule JSON.
std::expected<Json, ApiError> update_curation_schedule(memory::MemoryStore& store, const Json& body,
                                                       std::int64_t now_ms = system_now_ms());

// Moves the next review one interval on from now (no row: nothing changes).
std::expected<void, ApiError> postpone_curation_review(memory::MemoryStore& store, std::int64_t now_ms = system_now_ms());

// The account's interval in minutes, 15 without a row; inside the caller's transaction.
std::expected<std::int64_t, ApiError> curation_interval_minutes(DbConnection& connection, std::string_view account_id);

// The shared timestamp text of a moment; a moment before the epoch is the epoch.
std::string timestamp_at(std::int64_t epoch_ms);

// The timestamp `minutes` after `now_ms`, never before the epoch.
std::string due_after_minutes(std::int64_t minutes, std::int64_t now_ms = system_now_ms());

}  // namespace elvast::curation
