/*
 * Queues curation runs in the curation_runs table and reads them back as structs and JSON. A start
 * goes through one write transaction: the cursor and the newest stored rows give a Range, the
 * range gives a processing key, and an earlier run under that key decides between answering with
 * it, refusing, and inserting a new queued run. Inserting also moves the schedule's times, so run
 * and schedule change together or not at all. Full rows are turned into a CurationRun by
 * read_curation_run_row, which the start, the lookup and the listing share.
 */
#include "curation/curation_run.h"

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/json_reader.h"
#include "core/store_failures.h"
#include "core/try.h"
#include "core/uuid.h"
#include "curation/curation_schedule.h"
#include "db/db_query.h"

namespace elvast::curation {
namespace {

using memory::from_database;

// Two spans of numbers, each after its lower bound and up to and including its upper one. With the
// cursor at event 2 and the newest event 3, memory_after=2 and memory_upto=3 cover event 3 alone.
struct Range {
  std::int64_t memory_after = 0;
  std::int64_t memory_upto = 0;
  std::int64_t chat_after = 0;
  std::int64_t chat_upto = 0;

  bool empty() const { return memory_after == memory_upto && chat_after == chat_upto; }
};

// From the cursor (0 and 0 without one) up to the account's newest event and message.
std::expected<Range, ApiError> range_since_cursor(DbConnection& connection, std::string_view account_id) {
  Range range;
  auto cursor = TRY(from_database(query_optional(
      connection, "SELECT memory_seq,chat_seq FROM curation_cursor WHERE account_id=?",
      [](const DbRow& row) { return read_columns<std::int64_t, std::int64_t>(row); }, account_id)));
  // Without a cursor row both lower bounds keep their 0, so the range takes in the account's whole
  // record.
  if (cursor) std::tie(range.memory_after, range.chat_after) = *cursor;
  // max() over no rows is NULL; coalesce makes it 0, which leaves an account without activity at
  // 0-0.
  auto highest = [&](std::string_view sql) -> std::expected<std::int64_t, ApiError> {
    auto value = TRY(from_database(query_optional(connection, sql, [](const DbRow& row) { return row.integer(0); }, account_id)));
    return value.value_or(0);
  };
  range.memory_upto = TRY(highest("SELECT coalesce(max(seq),0) FROM memory_events WHERE account_id=?"));
  // A message is tied to its account through its conversation, so the join is what keeps other
  // accounts' messages out of the range.
  range.chat_upto = TRY(highest(
      "SELECT coalesce(max(m.sequence),0) FROM chat_messages m JOIN chat_conversations c2 ON c2.id=m.conversation_id "
      "WHERE c2.account_id=?"));
  return range;
}

// Names a review by what it would cover: account "me", curator "agent-1", events 0-3 and messages
// 0-2 give "me:agent-1:curation-1:0-3:0-2". Equal inputs give equal keys, which is how a repeated
// start finds its earlier run; a changed kReviewPolicy gives new keys to ranges already reviewed.
std::string processing_key(std::string_view account_id, std::string_view curator_id, const Range& range) {
  return fmt::format("{}:{}:{}:{}-{}:{}-{}", account_id, curator_id, kReviewPolicy, range.memory_after,
                     range.memory_upto, range.chat_after, range.chat_upto);
}

// The statement needs one placeholder and all columns the row reader asks for; key is whatever
// that placeholder compares, a processing key or a run id.
std::expected<std::optional<CurationRun>, ApiError> select_run(DbConnection& connection, std::string_view sql,
                                                              std::string_view key) {
  return from_database(query_optional(connection, sql, read_curation_run_row, key));
}

// The other states the table admits (done, failed, interrupted, canceled) count as finished.
bool is_going(const CurationRun& run) { return run.state == "queued" || run.state == "running"; }

Json stored_json(const std::string& text) {
  auto value = read_json(text);
  return value ? std::move(*value) : Json::object();
}

// One column of a "SELECT *" row, by name, with the strict reader of its type.
template <class T>
DbResult<void> read_named(const DbRow& row, std::string_view column, T& into) {
  // An unknown column or a value of the wrong type returns its error before into is touched.
  auto index = row.column_index(column);
  if (!index) return std::unexpected(index.error());
  auto value = row.get<T>(*index);
  if (!value) return std::unexpected(value.error());
  into = std::move(*value);
  return {};
}

}  // namespace

std::expected<CurationRun, ApiError> start_curation_run(memory::MemoryStore& store, std::string_view curator_id,
                                                        std::string_view trigger, std::optional<std::string> model,
                                                        std::optional<std::string> effort, std::int64_t now_ms) {
  // Any other trigger, "catch-up" included, follows the rules of a scheduled start.
  const bool manual = trigger == kManualTrigger;
  return store.write([&](DbConnection& connection) -> std::expected<CurationRun, ApiError> {
    const std::string& account_id = store.account_id();
    // Range, lookup and insert share this transaction, so no other writer can queue the same key
    // between the lookup and the insert.
    const Range range = TRY(range_since_cursor(connection, account_id));
    std::string key = processing_key(account_id, curator_id, range);
    auto earlier = TRY(select_run(connection, "SELECT * FROM curation_runs WHERE processing_key=?", key));
    // A scheduled start gets a finished run back as it ended, so a failed review is not retried
    // until the range changes.
    if (earlier && (is_going(*earlier) || !manual)) return std::move(*earlier);
    // Refused before anything is written: no run is stored and the schedule keeps its times.
    if (range.empty() && !manual) return std::unexpected(api_error(kNothingNewStatus, "Nothing new to review."));

    const std::string id = new_uuid_simple();
    const std::string now = timestamp_at(now_ms);
    // processing_key is UNIQUE. The key can only be taken here for a manual start over a finished
    // range, and the new id at its end sets it apart: "me:agent-1:curation-1:0-0:0-0" becomes that
    // text, a colon and the id.
    if (TRY(curation_run_exists(connection, key))) key += ":" + id;
    TRY(from_database(connection.execute(
        "INSERT INTO curation_runs(id,account_id,curator_id,processing_key,trigger,state,message,memory_after,"
        "memory_upto,chat_after,chat_upto,model,effort,created_at,updated_at) "
        "VALUES (?,?,?,?,?,'queued','Waiting for the runner.',?,?,?,?,?,?,?,?)",
        id, account_id, curator_id, key, trigger, range.memory_after, range.memory_upto, range.chat_after,
        range.chat_upto, model, effort, now, now)));
    // The interval counts from the moment of queuing, for manual runs too: a start at 09:00 with
    // 15 minutes makes the next review due at 09:15. Without a schedule row the UPDATE matches
    // nothing and the run is queued all the same.
    const std::int64_t minutes = TRY(curation_interval_minutes(connection, account_id));
    TRY(from_database(connection.execute(
        "UPDATE curation_schedule SET last_run_at=?,next_due_at=?,updated_at=? WHERE account_id=?", now,
        due_after_minutes(minutes, now_ms), now, account_id)));
    // Read back so that the result also carries the table's defaults, such as attempts 0.
    auto run = TRY(select_run(connection, "SELECT * FROM curation_runs WHERE id=?", id));
    if (!run) return std::unexpected(store_failure("the new review was not stored"));
    return std::move(*run);
  });
}

std::expected<bool, ApiError> curation_run_exists(DbConnection& connection, std::string_view key) {
  auto found = TRY(from_database(query_optional(
      connection, "SELECT 1 FROM curation_runs WHERE processing_key=?", [](const DbRow& row) { return row.integer(0); }, key)));
  return found.has_value();
}

// Reading by name makes the order of columns irrelevant, which matters because runner_mark can be
// appended to an existing table.
DbResult<CurationRun> read_curation_run_row(const DbRow& row) {
  CurationRun run;
  std::string outputs;
  std::string usage;
  TRY(read_named(row, "id", run.id));
  TRY(read_named(row, "curator_id", run.curator_id));
  TRY(read_named(row, "trigger", run.trigger));
  TRY(read_named(row, "state", run.state));
  TRY(read_named(row, "message", run.message));
  TRY(read_named(row, "memory_after", run.memory_after));
  TRY(read_named(row, "memory_upto", run.memory_upto));
  TRY(read_named(row, "chat_after", run.chat_after));
  TRY(read_named(row, "chat_upto", run.chat_upto));
  TRY(read_named(row, "model", run.model));
  TRY(read_named(row, "effort", run.effort));
  // Fetched as text first: a missing column or wrong type fails the row, while text that does not
  // parse becomes {} below and leaves the run readable.
  TRY(read_named(row, "outputs", outputs));
  TRY(read_named(row, "usage", usage));
  TRY(read_named(row, "attempts", run.attempts));
  TRY(read_named(row, "created_at", run.created_at));
  TRY(read_named(row, "started_at", run.started_at));
  TRY(read_named(row, "ended_at", run.ended_at));
  run.outputs = stored_json(outputs);
  run.usage = stored_json(usage);
  return run;
}

// The evidence pairs are [after, upto], so [0, 3] means events above 0 up to 3.
Json curation_run_json(const CurationRun& run) {
  return Json{{"id", run.id},
              {"curatorId", run.curator_id},
              {"trigger", run.trigger},
              {"state", run.state},
              {"message", run.message},
              {"evidence",
               {{"memoryEvents", Json::array({run.memory_after, run.memory_upto})},
                {"chatMessages", Json::array({run.chat_after, run.chat_upto})}}},
              {"model", json_or_null(run.model)},
              {"effort", json_or_null(run.effort)},
              {"outputs", run.outputs},
              {"usage", run.usage},
              {"attempts", run.attempts},
              {"createdAt", run.created_at},
              {"startedAt", json_or_null(run.started_at)},
              {"endedAt", json_or_null(run.ended_at)}};
}

std::expected<CurationRun, ApiError> get_curation_run(memory::MemoryStore& store, std::string_view id) {
  return store.read([&](DbConnection& connection) -> std::expected<CurationRun, ApiError> {
    // Filtering on the account as well makes another account's id look the same as an unknown one.
    auto run = TRY(from_database(query_optional(connection, "SELECT * FROM curation_runs WHERE id=? AND account_id=?",
                                                read_curation_run_row, id, store.account_id())));
    if (!run) return std::unexpected(api_error(404, "That review is not recorded."));
    return std::move(*run);
  });
}

std::expected<Json, ApiError> list_curation_runs(memory::MemoryStore& store) {
  return store.read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    // created_at holds texts of one format with the largest unit first, so text order is time
    // order.
    auto runs = TRY(from_database(query_rows(
        connection, "SELECT * FROM curation_runs WHERE account_id=? ORDER BY created_at DESC LIMIT ?",
        [](const DbRow& row) -> DbResult<Json> {
          auto run = read_curation_run_row(row);
          if (!run) return std::unexpected(run.error());
          return curation_run_json(*run);
        },
        store.account_id(), kListedRuns)));
    return Json(std::move(runs));
  });
}

}  // namespace elvast::curation
