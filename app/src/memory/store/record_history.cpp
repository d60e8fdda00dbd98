/*
 * Rebuilds a record's past from memory_events. record_version_at finds the state in force at a
 * seq, and get_record_version puts an existence check in front of it. record_history lists the
 * record's own events and then follows forked_from and forked_at from source to source, adding
 * older events through append_entries. Both public reads do all their queries in one store.read
 * call.
 */
#include "memory/store/record_history.h"

#include <optional>
#include <tuple>

#include "core/json_member.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/store/memory_event.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_snapshot.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

// Applies to each query separately, so every fork source can add up to this many entries of its
// own.
constexpr std::int64_t kHistoryLimit = 200;
// Also ends the walk if the fork links ever form a loop.
constexpr int kMaxForkGenerations = 9;

// Adds the events in the order the query gives them, after what is already in `entries`. A failed
// query adds nothing.
std::expected<void, ApiError> append_entries(DbConnection& connection, std::string_view sql, Json& entries,
                                             bool inherited, const auto&... args) {
  auto events = TRY(from_database(query_rows(connection, sql, read_memory_event_row, args...)));
  for (const auto& event : events) entries.push_back(event_json(event, inherited));
  return {};
}

}  // namespace

// Events at seq 5, 9 and 15 asked for at 12 give the one at 9, and the answer's seq is 9, not 12.
// Events of other kinds are passed over, since only record.* events are read as states. Asking for
// 4 finds no row and gives the 404.
std::expected<Json, ApiError> record_version_at(const MemoryStore& store, DbConnection& connection,
                                                std::string_view record_id, std::int64_t seq) {
  auto row = TRY(from_database(query_optional(
      connection,
      "SELECT seq,created_at,revision,data FROM memory_events INDEXED BY memory_events_record WHERE record_id=? AND account_id=? AND seq<=? "
      "AND kind LIKE 'record.%' ORDER BY seq DESC LIMIT 1",
      [](const DbRow& r) { return read_columns<std::int64_t, std::string, std::optional<std::string>, std::string>(r); },
      record_id, store.account_id(), seq)));
  if (!row) return std::unexpected(api_error(404, "This record did not exist at that point."));
  auto& [event_seq, at, revision, data] = *row;
  return Json{{"at", at}, {"revision", json_or_null(revision)}, {"seq", event_seq},
              {"state", parse_json_or_null(data)}};
}

std::expected<Json, ApiError> get_record_version(MemoryStore& store, std::string_view record_id, std::int64_t seq) {
  return store.read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    return record_version_at(store, connection, record.id, seq);
  });
}

std::expected<Json, ApiError> record_history(MemoryStore& store, std::string_view record_id) {
  return store.read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    Json entries = Json::array();
    TRY(append_entries(connection,
                       "SELECT * FROM memory_events INDEXED BY memory_events_record WHERE record_id=? AND account_id=? ORDER BY seq DESC LIMIT ?",
                       entries, false, record.id, store.account_id(), kHistoryLimit));
    // Each step needs both the source and the fork point. If C was forked from B at 40 and B from
    // A at 25, the entries are C's events, B's up to 40, then A's up to 25.
    std::optional<std::string> source = record.forked_from;
    std::optional<std::int64_t> point = record.forked_at;
    for (int generation = 0; source && point && generation < kMaxForkGenerations; ++generation) {
      TRY(append_entries(connection,
                         "SELECT * FROM memory_events INDEXED BY memory_events_record WHERE record_id=? AND account_id=? AND seq<=? ORDER BY seq "
                         "DESC LIMIT ?",
                         entries, true, *source, store.account_id(), *point, kHistoryLimit));
      auto next = TRY(from_database(query_optional(
          connection, "SELECT forked_from,forked_at FROM memory_records WHERE id=?",
          [](const DbRow& r) { return read_columns<std::optional<std::string>, std::optional<std::int64_t>>(r); },
          *source)));
      // The source's row is gone, so its own fork link is unknown; the events already added for it
      // stay.
      if (!next) break;
      std::tie(source, point) = std::move(*next);
    }
    // Counts own and inherited entries together, so 120 own and 80 inherited set it. It has to be
    // read before `entries` is moved into the answer.
    const bool truncated = entries.size() >= static_cast<std::size_t>(kHistoryLimit);
    return Json{{"entries", std::move(entries)}, {"id", std::string(record_id)}, {"truncated", truncated}};
  });
}

}  // namespace elvast::memory
