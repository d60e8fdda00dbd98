/*
 * Walks a document's JSON tree and lets a record pass only after comparing its row with its newest
 * event and looking at its approvals. Ids and children come from the JSON, the facts about them
 * from the database. `revisions` serves the whole walk as both result and running count. The first
 * failure ends the walk and leaves the entries and titles already written as they are.
 */
#include "memory/store/document_approval.h"

#include <algorithm>

#include "core/try.h"
#include "db/db_query.h"
#include "memory/store/provenance.h"
#include "memory/store/record_snapshot.h"

namespace elvast::memory {
namespace {

constexpr std::size_t kMaxPreparationRecords = 256;

std::expected<void, ApiError> check_one(const MemoryStore& store, DbConnection& connection, Json& node,
                                        Json& revisions) {
  // Counts over the whole tree, not per branch: with 256 entries present, the next record is
  // refused.
  if (revisions.size() >= kMaxPreparationRecords) {
    return std::unexpected(api_error(413, "This document exceeds 256 preparation records."));
  }
  const Json* id = node.is_object() && node.contains("id") ? &node["id"] : nullptr;
  // A missing id or one that is not text becomes empty, so the lookup decides the error.
  const std::string record_id = id && id->is_string() ? id->get<std::string>() : std::string();
  const auto record = TRY(require_record(store, connection, record_id));
  const auto stored = TRY(read_record_provenance(store, connection, record.id, std::nullopt));
  const auto newest_revision = TRY(from_database(query_optional(
      connection,
      "SELECT revision FROM memory_events INDEXED BY memory_events_record WHERE account_id=? AND record_id=? AND kind LIKE 'record.%' "
      "ORDER BY seq DESC LIMIT 1",
      [](const DbRow& row) { return row.optional_text(0); }, store.account_id(), record.id)));
  // The order matters, as the third test dereferences what the first two check: an event exists
  // and it names a revision. Comparing the state as well catches a row altered under an unchanged
  // revision.
  if (!newest_revision || !*newest_revision || **newest_revision != record.revision ||
      state_differs_from_record(kCheckedStateKeys, stored.state, record)) {
    return std::unexpected(
        api_error(409, "This source changed outside Memory or lacks an attributable revision."));
  }
  for (const char* group : {"body", "data", "placement"}) {
    if (key_or_null(stored.provenance, group) != Json(true)) {
      return std::unexpected(api_error(403, "Content has not been approved by a person."));
    }
  }
  // Appended before the children are visited, so a parent precedes them in the list.
  revisions.push_back(Json{{"recordId", record.id}, {"revision", record.revision}});
  if (key_or_null(stored.provenance, "title") != Json(true)) node["title"] = "Memory record";
  if (node.contains("children") && node["children"].is_array()) {
    for (Json& child : node["children"]) TRY(check_one(store, connection, child, revisions));
  }
  return {};
}

}  // namespace

bool state_differs_from_record(std::span<const std::string_view> keys, const Json& state,
                               const MemoryRecord& record) {
  const Json snapshot = record_snapshot_json(record);
  // A state without `blobId` therefore equals a snapshot where it is null.
  return std::any_of(keys.begin(), keys.end(),
                     [&](std::string_view key) { return key_or_null(state, key) != key_or_null(snapshot, key); });
}

std::expected<void, ApiError> check_document_approval(const MemoryStore& store, DbConnection& connection, Json& node,
                                                      Json& revisions) {
  // An array passed in is kept, and its entries count towards the 256.
  if (!revisions.is_array()) revisions = Json::array();
  return check_one(store, connection, node, revisions);
}

}  // namespace elvast::memory
