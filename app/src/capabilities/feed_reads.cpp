/*
 * Lists the active feed entries as JSON for the curator. One query turns each row into an object,
 * then each object gets a summary of its record as it stands now; an entry whose record is gone is
 * marked retired in the database and dropped from the answer.
 */
#include "capabilities/feed_reads.h"

#include "capabilities/capability_table.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/search/record_summary.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_walks.h"

namespace elvast::capabilities {

using memory::from_database;

namespace {

// Reads columns by number, so the order here must match the SELECT in list_active_feed: 0 to 8 may
// be null, 9 is the position and 10 to 13 are text.
DbResult<Json> entry_json(const DbRow& row) {
  Json entry = Json::object();
  const char* text_keys[] = {"id",        "curatorId", "recordId", "sourceRevision", "conversationId",
                             "messageId", "turnId",    "template", "reason"};
  for (int i = 0; i < 9; ++i) {
    auto value = row.optional_text(i);
    if (!value) return std::unexpected(std::move(value).error());
    entry[text_keys[i]] = *value ? Json(**value) : Json(nullptr);
  }
  auto position = row.integer(9);
  if (!position) return std::unexpected(std::move(position).error());
  entry["position"] = *position;
  const char* tail_keys[] = {"state", "revision", "createdAt", "updatedAt"};
  for (int i = 0; i < 4; ++i) {
    auto value = row.text(10 + i);
    if (!value) return std::unexpected(std::move(value).error());
    entry[tail_keys[i]] = std::move(*value);
  }
  return entry;
}

// Adds "available" and "record" to the entry. The caller decides by "available" whether to keep
// it, so both paths must set it.
std::expected<void, ApiError> attach_record(const memory::MemoryStore& store, DbConnection& connection,
                                            Json& entry) {
  const Json& record_id = entry["recordId"];
  const auto record = TRY(memory::select_record(
      store, connection, record_id.is_string() ? record_id.get_ref<const std::string&>() : std::string_view()));
  if (!record || !record->is_live()) {
    entry["record"] = nullptr;
    entry["available"] = false;
    entry["unavailable"] = "The record was moved to the trash or deleted.";
    return {};
  }
  const Json summary = TRY(memory::record_summary_json(connection, *record));
  const Json path = TRY(memory::record_path(store, connection, *record));
  const Json& source_revision = entry["sourceRevision"];
  entry["available"] = true;
  // "changedSince" compares the revision stored at composing with the record's current one: stored
  // "r1" against "r2" gives true, while an entry without a stored revision gives false.
  entry["record"] = {
      {"id", record->id},
      {"type", record->type},
      {"title", record->title},
      {"excerpt", summary.value("excerpt", Json(nullptr))},
      {"revision", record->revision},
      {"updatedAt", summary.value("updatedAt", Json(nullptr))},
      {"props", summary.value("props", Json(nullptr))},
      {"tags", summary.value("tags", Json(nullptr))},
      {"path", path_titles(path)},
      {"parentId", record->parent_id ? Json(*record->parent_id) : Json(nullptr)},
      {"changedSince", source_revision.is_string() && source_revision.get<std::string>() != record->revision}};
  return {};
}

}  // namespace

std::expected<Json, ApiError> list_active_feed(memory::MemoryStore& store) {
  return store.read([&](DbConnection& c) -> std::expected<Json, ApiError> {
    auto rows = TRY(from_database(query_rows(
        c,
        "SELECT id,curator_id,record_id,source_revision,conversation_id,message_id,turn_id,template,reason,"
        "position,state,revision,created_at,updated_at FROM feed_entries WHERE account_id=? AND state='active' "
        "ORDER BY position, created_at DESC LIMIT 200",
        entry_json, store.account_id())));
    Json entries = Json::array();
    // The limit applies before this loop, so 200 rows with 3 lost records give 197 entries. A
    // failing lookup or update ends the whole read with its error.
    for (Json& entry : rows) {
      TRY(attach_record(store, c, entry));
      if (entry["available"] == Json(false)) {
        // Stamping updated_at matters beyond display: make_room prunes inactive entries by the
        // oldest updated_at, so a newly retired one goes late.
        TRY(from_database(c.execute("UPDATE feed_entries SET state='retired',updated_at=? WHERE id=?",
                                    now_timestamp(), entry["id"].get<std::string>())));
        continue;
      }
      entries.push_back(std::move(entry));
    }
    return Json{{"entries", std::move(entries)},
                {"templates", {"note", "decision", "document", "progress", "artifact", "question"}}};
  });
}

}  // namespace elvast::capabilities
