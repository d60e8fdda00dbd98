/*
 * Appends activity documents for an agent and reads the newest ones back beside the Memory events
 * the agent authored. The writer works on the connection it is handed, while the reader takes the
 * store lock and holds it for both queries, so the two lists describe the same moment. Order comes
 * from seq in both tables and not from the timestamps.
 */
#include "agents/store/agent_activity.h"

#include "agents/store/stored_document.h"
#include "core/json_reader.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"

namespace elvast::agents {
namespace {

// Tied to the LIMITs in agent_activity, which must stay one higher: 201 for 200 and 101 for 100.
// Raising only the constant would leave the truncated flag false however many rows exist.
constexpr std::size_t kShownEntries = 200;
constexpr std::size_t kShownChanges = 100;

// NULL and text that does not parse both become null, so one damaged entry keeps its place and the
// rest of the list still shows.
Json json_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto parsed = read_json(*text);
  return parsed ? std::move(*parsed) : Json(nullptr);
}

// Column numbers follow the SELECT in agent_activity. The record id and revision may be NULL; a
// failed read of a column fails the whole query.
DbResult<Json> memory_change(const DbRow& row) {
  auto record_id = row.optional_text(0);
  if (!record_id) return std::unexpected(record_id.error());
  auto kind = row.text(1);
  if (!kind) return std::unexpected(kind.error());
  auto revision = row.optional_text(2);
  if (!revision) return std::unexpected(revision.error());
  auto created_at = row.text(3);
  if (!created_at) return std::unexpected(created_at.error());
  // Two layers: the first star takes the read result, the second the value that may be NULL.
  return Json{{"recordId", *record_id ? Json(**record_id) : Json(nullptr)},
              {"kind", *kind},
              {"revision", *revision ? Json(**revision) : Json(nullptr)},
              {"createdAt", *created_at}};
}

// The first `shown` values as a list and whether more came back.
template <class T, class Map>
std::pair<Json, bool> shown_part(const std::vector<T>& values, std::size_t shown, Map map) {
  // With 201 values and 200 shown, the list stops at 200 and the flag is true; with exactly 200 it
  // is false.
  Json list = Json::array();
  for (std::size_t i = 0; i < values.size() && i < shown; ++i) list.push_back(map(values[i]));
  return {std::move(list), values.size() > shown};
}

}  // namespace

std::expected<Json, ApiError> record_agent_activity(const AgentsStore& store, DbConnection& connection,
                                                    std::string_view agent_id, const Json& document) {
  Json entry = document.is_object() ? document : Json::object();
  // Set after the copy, so these replace whatever the writer put under the same keys.
  entry["id"] = new_uuid_string();
  entry["agentId"] = std::string(agent_id);
  entry["createdAt"] = now_timestamp();
  const std::string text = canonical_document_text(entry);
  // Measured on the exact text that is stored, and before the insert, so a full allowance adds no
  // row.
  TRY(check_agent_history_allowance(store, connection, static_cast<std::int64_t>(text.size())));
  // seq is left out: SQLite numbers an INTEGER PRIMARY KEY itself.
  TRY(memory::from_database(
      connection.execute("INSERT INTO local_agent_activity(id,account_id,agent_id,document) VALUES(?,?,?,?)",
                         entry["id"].get<std::string>(), store.account_id(), std::string(agent_id), text)));
  return entry;
}

std::expected<Json, ApiError> agent_activity(const AgentsStore& store, std::string_view agent_id) {
  auto held = store.memory->lock();
  auto& connection = held.connection();
  // Only the error matters here. Without it, rows left behind by an unknown agent would be shown.
  TRY(load_agent(store, connection, agent_id));
  const std::string agent(agent_id);
  // Each limit is one more than is shown: the extra row only says more exist.
  auto texts = TRY(memory::from_database(query_rows(
      connection,
      "SELECT document FROM local_agent_activity WHERE account_id=? AND agent_id=? ORDER BY seq DESC LIMIT 201",
      [](const DbRow& row) { return row.optional_text(0); }, store.account_id(), agent)));
  auto changes = TRY(memory::from_database(query_rows(
      connection,
      "SELECT record_id,kind,revision,created_at FROM memory_events WHERE account_id=? AND "
      "json_extract(actor,'$.kind')='agent' AND json_extract(actor,'$.id')=? ORDER BY seq DESC LIMIT 101",
      memory_change, store.account_id(), agent)));
  auto [entries, truncated] = shown_part(texts, kShownEntries, json_or_null);
  auto [document_changes, changes_truncated] = shown_part(changes, kShownChanges, [](const Json& c) { return c; });
  return Json{{"agentId", agent},
              {"entries", std::move(entries)},
              {"truncated", truncated},
              {"documentChanges", std::move(document_changes)},
              {"documentChangesTruncated", changes_truncated}};
}

bool is_delivery_job_id(std::string_view text) {
  constexpr std::string_view kPrefix = "job_";
  // The length is settled first, 4 + 24 = 28 characters, so the loop only has to check digits.
  // Both letter cases pass.
  if (text.size() != kPrefix.size() + 24 || !text.starts_with(kPrefix)) return false;
  for (char c : text.substr(kPrefix.size())) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace elvast::agents
