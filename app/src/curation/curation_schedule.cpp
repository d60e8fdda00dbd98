/*
 * Keeps an account's review schedule in one database row and shows it as JSON. Reads go through
 * read_curation_schedule, which inserts a default row when none exists, so even a plain get runs
 * in a write transaction. An update first checks the member names, then in one transaction makes
 * sure the row exists, applies the members one after another and reads the row again. Postponing
 * and the queuing of runs share curation_interval_minutes and due_after_minutes, so both work out
 * the next due time in the same way. The tables have to be created before the other functions are
 * called.
 */
#include "curation/curation_schedule.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/try.h"
#include "db/db_query.h"
#include "db/db_schema.h"

namespace elvast::curation {
namespace {

using memory::from_database;

// IF NOT EXISTS lets the batch run again over existing tables. The UNIQUE processing_key holds
// each key to one run, and the CHECK lists the words a run's state may take; a new state needs
// adding there, and this batch does not bring it to a table that already exists.
constexpr std::string_view kCreateTables =
    "CREATE TABLE IF NOT EXISTS curation_schedule(account_id TEXT PRIMARY KEY,enabled INTEGER NOT NULL DEFAULT 1,"
    "every_minutes INTEGER NOT NULL DEFAULT 15,model TEXT,effort TEXT,last_run_at TEXT,next_due_at TEXT,"
    "updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS curation_cursor(account_id TEXT PRIMARY KEY,memory_seq INTEGER NOT NULL DEFAULT 0,"
    "chat_seq INTEGER NOT NULL DEFAULT 0,updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS curation_runs(id TEXT PRIMARY KEY,account_id TEXT NOT NULL,curator_id TEXT NOT NULL,"
    "processing_key TEXT NOT NULL UNIQUE,trigger TEXT NOT NULL,"
    "state TEXT NOT NULL CHECK(state IN ('queued','running','done','failed','interrupted','canceled')),"
    "message TEXT NOT NULL DEFAULT '',memory_after INTEGER NOT NULL,memory_upto INTEGER NOT NULL,"
    "chat_after INTEGER NOT NULL,chat_upto INTEGER NOT NULL,model TEXT,effort TEXT,"
    "outputs TEXT NOT NULL DEFAULT '{}',usage TEXT NOT NULL DEFAULT '{}',runner_pid INTEGER,runner_mark TEXT,"
    "attempts INTEGER NOT NULL DEFAULT 0,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,started_at TEXT,"
    "ended_at TEXT);"
    "CREATE INDEX IF NOT EXISTS curation_runs_account ON curation_runs(account_id,created_at);";

constexpr std::string_view kWhere =
    "This computer, while Elvast is open and ChatGPT is connected. No service runs when Elvast is closed; a missed "
    "review runs once on the next start.";

// The defaults are what a new account gets. read_curation_schedule builds its JSON from them
// without reading the inserted row back, so they have to agree with the values it inserts.
struct ScheduleRow {
  std::int64_t enabled = 1;
  std::int64_t every_minutes = kDefaultEveryMinutes;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> last_run_at;
  std::optional<std::string> next_due_at;
};

std::expected<std::optional<ScheduleRow>, ApiError> select_schedule(DbConnection& connection, std::string_view account_id) {
  return from_database(query_optional(
      connection, "SELECT enabled,every_minutes,model,effort,last_run_at,next_due_at FROM curation_schedule WHERE account_id=?",
      [](const DbRow& row) -> DbResult<ScheduleRow> {
        // Columns are taken by position, so these types and the names bound below must follow the
        // SELECT list. Swapping model and effort in one place alone would still compile and mix
        // them up.
        auto columns = read_columns<std::int64_t, std::int64_t, std::optional<std::string>, std::optional<std::string>,
                                    std::optional<std::string>, std::optional<std::string>>(row);
        if (!columns) return std::unexpected(columns.error());
        auto& [enabled, every, model, effort, last_run, next_due] = *columns;
        return ScheduleRow{enabled, every, std::move(model), std::move(effort), std::move(last_run), std::move(next_due)};
      },
      account_id));
}

std::expected<Json, ApiError> cursor_json(DbConnection& connection, std::string_view account_id) {
  auto cursor = TRY(from_database(query_optional(
      connection, "SELECT memory_seq,chat_seq,updated_at FROM curation_cursor WHERE account_id=?",
      [](const DbRow& row) -> DbResult<Json> {
        auto columns = read_columns<std::int64_t, std::int64_t, std::string>(row);
        if (!columns) return std::unexpected(columns.error());
        auto& [memory_seq, chat_seq, updated_at] = *columns;
        return Json{{"memoryEvents", memory_seq}, {"chatMessages", chat_seq}, {"updatedAt", updated_at}};
      },
      account_id)));
  // No row shows as null, which tells it from a cursor standing at 0 and 0.
  return cursor.value_or(Json(nullptr));
}

// A model or effort name: null, or up to 100 ASCII letters, digits and - . / : @ _.
bool is_plain_name(const Json& value) {
  // Null is accepted because it clears the stored choice.
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // This counts bytes, which equal characters for the ASCII admitted below.
  if (text.size() > 100) return false;
  // These range tests do not depend on the locale, and the bytes of a non-ASCII UTF-8 letter match
  // none of them.
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':' || c == '@' || c == '_';
  });
}

// Looks at member names only; apply_schedule_body checks the values. One unknown name refuses the
// whole body, while {} passes and changes no setting.
bool is_schedule_body(const Json& body) {
  if (!body.is_object()) return false;
  return std::ranges::all_of(body.items(), [](const auto& member) {
    const auto& key = member.key();
    return key == "enabled" || key == "everyMinutes" || key == "model" || key == "effort";
  });
}

// The body's changes, in the order that decides the next due time: a new
// interval is applied after the switch, so both together leave it one
// interval on.
std::expected<void, ApiError> apply_schedule_body(DbConnection& connection, std::string_view account_id,
                                                  const Json& body, std::int64_t now_ms) {
  // The updates are executed as they are reached, so a bad effort is found after enabled has been
  // written. Returning the error out of the caller's transaction is what undoes the earlier
  // updates.
  const std::string now = timestamp_at(now_ms);
  if (auto enabled = body.find("enabled"); enabled != body.end()) {
    if (!enabled->is_boolean()) return std::unexpected(api_error(400, "enabled is yes or no."));
    // Switching on makes the review due one minute from now, even if it was on already; switching
    // off keeps the stored due time.
    const bool on = enabled->get<bool>();
    TRY(from_database(connection.execute(
        "UPDATE curation_schedule SET enabled=?,next_due_at=CASE WHEN ? THEN ? ELSE next_due_at END,updated_at=? "
        "WHERE account_id=?",
        on, on, due_after_minutes(1, now_ms), now, account_id)));
  }
  if (auto every = body.find("everyMinutes"); every != body.end()) {
    // Integers only: 15.0 is refused like a text.
    const std::int64_t minutes = every->is_number_integer() ? every->get<std::int64_t>() : -1;
    if (minutes < 5 || minutes > 1440) return std::unexpected(api_error(400, "Review every 5 to 1440 minutes."));
    // The due time is replaced even if the old one was sooner: at 09:00, a body with enabled true
    // and everyMinutes 30 first sets 09:01 and then 09:30. It is also set while the review is
    // switched off.
    TRY(from_database(connection.execute(
        "UPDATE curation_schedule SET every_minutes=?,next_due_at=?,updated_at=? WHERE account_id=?", minutes,
        due_after_minutes(minutes, now_ms), now, account_id)));
  }
  for (std::string_view column : {"model", "effort"}) {
    auto value = body.find(column);
    if (value == body.end()) continue;
    if (!is_plain_name(*value)) return std::unexpected(api_error(400, "Use a plain model or effort name."));
    // A null member stores SQL NULL; an absent one was skipped above and keeps its value.
    const std::optional<std::string> stored = value->is_null() ? std::nullopt : std::optional(value->get<std::string>());
    // A column name cannot be a bound parameter, so it goes into the text; it is one of the two
    // literals of the loop and does not come from the body.
    const std::string sql = fmt::format("UPDATE curation_schedule SET {}=?,updated_at=? WHERE account_id=?", column);
    TRY(from_database(connection.execute(sql, stored, now, account_id)));
  }
  return {};
}

}  // namespace

std::expected<void, ApiError> create_curation_tables(memory::MemoryStore& store) {
  return store.write([](DbConnection& connection) -> std::expected<void, ApiError> {
    // The tables come first because the next step alters curation_runs. A table that already
    // existed passes through this batch unchanged, hence the separate step for the column.
    TRY(from_database(connection.execute_batch(kCreateTables)));
    // Beside runner_pid: the claiming process's boot and start time, which
    // tell it from a later process given the same id.
    return from_database(add_column_if_missing(connection, "curation_runs", "runner_mark", "TEXT"));
  });
}

std::expected<Json, ApiError> read_curation_schedule(DbConnection& connection, std::string_view account_id,
                                                     std::int64_t now_ms) {
  auto row = TRY(select_schedule(connection, account_id));
  // First use by this account. The review is due a full interval on, 09:15 for a first read at
  // 09:00, and storing the row keeps later reads from pushing that time back.
  if (!row) {
    row.emplace();
    row->next_due_at = due_after_minutes(kDefaultEveryMinutes, now_ms);
    TRY(from_database(connection.execute(
        "INSERT INTO curation_schedule(account_id,enabled,every_minutes,next_due_at,updated_at) VALUES (?,1,?,?,?)",
        account_id, kDefaultEveryMinutes, *row->next_due_at,
        timestamp_at(now_ms))));
  }
  Json cursor = TRY(cursor_json(connection, account_id));
  return Json{{"id", "review"},
              {"enabled", row->enabled == 1},
              {"everyMinutes", row->every_minutes},
              {"model", json_or_null(row->model)},
              {"effort", json_or_null(row->effort)},
              {"lastRunAt", json_or_null(row->last_run_at)},
              {"nextDueAt", json_or_null(row->next_due_at)},
              {"policy", kReviewPolicy},
              {"where", kWhere},
              {"cursor", std::move(cursor)}};
}

std::expected<Json, ApiError> get_curation_schedule(memory::MemoryStore& store, std::int64_t now_ms) {
  return store.write([&](DbConnection& connection) { return read_curation_schedule(connection, store.account_id(), now_ms); });
}

std::expected<Json, ApiError> update_curation_schedule(memory::MemoryStore& store, const Json& body, std::int64_t now_ms) {
  if (!is_schedule_body(body)) {
    return std::unexpected(api_error(400, "Set the review on or off, its cadence, model and effort."));
  }
  return store.write([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    // Called to make the row, its result dropped: the updates that follow only change an existing
    // row, so without this the first change of a new account would be lost.
    TRY(read_curation_schedule(connection, store.account_id(), now_ms));
    TRY(apply_schedule_body(connection, store.account_id(), body, now_ms));
    // Read inside the same transaction, so the answer shows this change and no other writer's
    // later one.
    return read_curation_schedule(connection, store.account_id(), now_ms);
  });
}

std::expected<void, ApiError> postpone_curation_review(memory::MemoryStore& store, std::int64_t now_ms) {
  return store.write([&](DbConnection& connection) -> std::expected<void, ApiError> {
    // last_run_at stays as it is, since no review ran. At 09:00 with an interval of 30 minutes the
    // next try falls at 09:30.
    const std::int64_t minutes = TRY(curation_interval_minutes(connection, store.account_id()));
    TRY(from_database(connection.execute("UPDATE curation_schedule SET next_due_at=?,updated_at=? WHERE account_id=?",
                                         due_after_minutes(minutes, now_ms), timestamp_at(now_ms), store.account_id())));
    return {};
  });
}

std::expected<std::int64_t, ApiError> curation_interval_minutes(DbConnection& connection, std::string_view account_id) {
  auto minutes = TRY(from_database(query_optional(
      connection, "SELECT every_minutes FROM curation_schedule WHERE account_id=?",
      [](const DbRow& row) { return row.integer(0); }, account_id)));
  // A stored value is returned as it stands, without the 5 to 1440 check, so callers must cope
  // with odd numbers; due_after_minutes does.
  return minutes.value_or(kDefaultEveryMinutes);
}

std::string timestamp_at(std::int64_t epoch_ms) {
  // The clamp comes before the cast, which would otherwise turn -1 into 18446744073709551615
  // milliseconds.
  return format_timestamp(static_cast<std::uint64_t>(std::max<std::int64_t>(epoch_ms, 0)));
}

std::string due_after_minutes(std::int64_t minutes, std::int64_t now_ms) {
  // Intervals come from the database, where anything may have been written.
  std::int64_t offset = 0;
  std::int64_t due = 0;
  // Both overflows go in the direction of minutes, so its sign picks the limit. Fifteen minutes
  // are 900,000 ms; 153,722,867,280,913 minutes are the first to pass the largest int64_t.
  if (__builtin_mul_overflow(minutes, std::int64_t{60'000}, &offset) || __builtin_add_overflow(now_ms, offset, &due)) {
    due = minutes < 0 ? 0 : std::numeric_limits<std::int64_t>::max();
  }
  // A negative interval that does not overflow can still give a moment before 1970, which
  // timestamp_at lifts to the epoch.
  return timestamp_at(due);
}

}  // namespace elvast::curation
