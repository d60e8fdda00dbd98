#include "memory/store/provenance.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

#include "core/try.h"
#include "db/db_query.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_snapshot.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

// Per-record event reads here and in the history name the (record_id, seq)
// index: without table statistics the planner prefers the account index and
// would walk the account's whole history on every record write.

constexpr std::int64_t kReplayMaxEvents = 1000;
constexpr std::int64_t kReplayMaxBytes = 2 * 1024 * 1024;

constexpr std::array<std::string_view, 1> kTitleKeys = {"title"};
constexpr std::array<std::string_view, 1> kBodyKeys = {"body"};
constexpr std::array<std::string_view, 3> kDataKeys = {"data", "type", "blobId"};
constexpr std::array<std::string_view, 2> kPlacementKeys = {"parentId", "position"};

bool carries_provenance(const Json& data) {
  return data.is_object() && data.contains("provenance") && data["provenance"].is_object();
}

// The replay of a record's events, oldest first, granting a group to the
// person whenever a person's event changed it.
Json replay_provenance(const std::vector<std::tuple<std::string, std::string, std::string>>& newest_first,
                       Json& newest_state) {
  Json provenance = default_provenance();
  Json previous = nullptr;
  for (auto row = newest_first.rbegin(); row != newest_first.rend(); ++row) {
    const auto& [data_text, actor_text, kind] = *row;
    Json data = parse_json_or_null(data_text);
    const Json actor = parse_json_or_null(actor_text);
    const bool person = actor.is_object() && key_or_null(actor, "kind") == Json("person") && !actor.contains("role");
    if (carries_provenance(data)) {
      provenance = data["provenance"];
    } else if (kind == "record.forked") {
      provenance = default_provenance();
    } else {
      for (auto group : kFieldGroups) {
        if (!previous.is_null() && field_group_unchanged(group, previous, data)) continue;
        provenance[std::string(group)] = person;
      }
    }
    previous = std::move(data);
  }
  newest_state = std::move(previous);
  return provenance;
}

// What the newest event's data reads as. The event this store wrote last
// hands over the value it was written from, which its text reads back as, so
// a record written again is not parsed anew; it is kept for one read only.
Json event_data_value(const MemoryStore& store, const std::string& text) {
  WrittenEventData& written = store.written_event_data();
  if (written.text.empty() || written.text != text) return parse_json_or_null(text);
  Json value = std::move(written.value);
  written = {};
  return value;
}

}  // namespace

std::span<const std::string_view> field_group_keys(std::string_view group) {
  if (group == "title") return kTitleKeys;
  if (group == "body") return kBodyKeys;
  if (group == "data") return kDataKeys;
  return kPlacementKeys;
}

bool field_group_unchanged(std::string_view group, const Json& before, const Json& after) {
  const auto keys = field_group_keys(group);
  return std::all_of(keys.begin(), keys.end(),
                     [&](std::string_view key) { return key_or_null(before, key) == key_or_null(after, key); });
}

Json default_provenance() { return Json{{"body", false}, {"data", false}, {"placement", false}, {"title", false}}; }

std::expected<RecordProvenance, ApiError> read_record_provenance(const MemoryStore& store, DbConnection& connection,
                                                                 std::string_view record_id,
                                                                 std::optional<std::int64_t> max_seq) {
  const std::int64_t bound = max_seq.value_or(std::numeric_limits<std::int64_t>::max());
  const auto newest = TRY(from_database(query_optional(
      connection,
      "SELECT data FROM memory_events INDEXED BY memory_events_record WHERE account_id=? AND record_id=? AND kind LIKE 'record.%' AND seq<=? "
      "ORDER BY seq DESC LIMIT 1",
      [](const DbRow& row) { return row.text(0); }, store.account_id(), record_id, bound)));
  // No record event at all (a record being created): nothing to replay.
  if (!newest) return RecordProvenance{Json(nullptr), default_provenance()};
  Json state = event_data_value(store, *newest);
  if (carries_provenance(state)) {
    Json provenance = state["provenance"];
    return RecordProvenance{std::move(state), std::move(provenance)};
  }

  const auto measure = TRY(from_database(query_optional(
      connection,
      "SELECT count(*),coalesce(sum(length(CAST(data AS BLOB))),0) FROM memory_events INDEXED BY "
      "memory_events_record WHERE account_id=? AND record_id=? AND kind LIKE 'record.%' AND seq<=?",
      [](const DbRow& row) { return read_columns<std::int64_t, std::int64_t>(row); }, store.account_id(), record_id,
      bound)));
  const auto [count, bytes] = measure.value_or(std::tuple<std::int64_t, std::int64_t>{0, 0});
  if (count > kReplayMaxEvents || bytes > kReplayMaxBytes) return RecordProvenance{std::move(state), default_provenance()};

  auto rows = TRY(from_database(query_rows(
      connection,
      "SELECT data,actor,kind FROM memory_events INDEXED BY memory_events_record WHERE account_id=? AND record_id=? AND kind LIKE 'record.%' AND "
      "seq<=? ORDER BY seq DESC LIMIT 1001",
      [](const DbRow& row) { return read_columns<std::string, std::string, std::string>(row); }, store.account_id(),
      record_id, bound)));
  Json newest_state;
  Json provenance = replay_provenance(rows, newest_state);
  return RecordProvenance{std::move(newest_state), std::move(provenance)};
}

std::expected<Json, ApiError> get_record_provenance(const MemoryStore& store, DbConnection& connection,
                                                    std::string_view record_id) {
  const auto record = TRY(require_record(store, connection, record_id));
  auto read = TRY(read_record_provenance(store, connection, record.id, std::nullopt));
  return std::move(read.provenance);
}

}  // namespace elvast::memory
