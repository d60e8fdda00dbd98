/*
 * Keeps an account's feed: entries that each point at a memory record and say why it is shown.
 * Entries are read from the table first and then joined to their record as it is now, so the
 * title, excerpt and path are not stored in the feed. An entry is active, dismissed or retired:
 * callers switch it between the first two, and listing retires active entries whose record is
 * gone. The table must be created before any of the other calls.
 */
#include "feed/feed.h"

#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/search/record_summary.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_walks.h"

namespace elvast::feed {
namespace {

// Safe to run at each opening, but a table that already exists is left as it is, so a column added
// here does not reach it. The processing key is unique, though rows without one do not clash, as a
// unique column may hold many nulls. The index begins with the account and the state, which the
// listing filters on.
constexpr std::string_view kFeedTable =
    "CREATE TABLE IF NOT EXISTS feed_entries(id TEXT PRIMARY KEY,account_id TEXT NOT NULL,curator_id TEXT,record_id "
    "TEXT NOT NULL,source_revision TEXT,\n"
    "           conversation_id TEXT,message_id TEXT,turn_id TEXT,template TEXT NOT NULL,reason TEXT NOT NULL DEFAULT "
    "'',position INTEGER NOT NULL,\n"
    "           state TEXT NOT NULL CHECK(state IN ('active','dismissed','retired')),processing_key TEXT "
    "UNIQUE,revision TEXT NOT NULL,created_at TEXT NOT NULL,updated_at TEXT NOT NULL);\n"
    "         CREATE INDEX IF NOT EXISTS feed_entries_account ON feed_entries(account_id,state,position);";

// The order of these fourteen columns is the order in which feed_entry_json reads them; change
// both together.
constexpr std::string_view kEntryColumns =
    "SELECT id,curator_id,record_id,source_revision,conversation_id,message_id,turn_id,template,reason,position,state,"
    "revision,created_at,updated_at FROM feed_entries";

constexpr std::string_view kGone = "That feed entry is gone.";

// The entry's JSON: every column but the account and the processing key.
DbResult<Json> feed_entry_json(const DbRow& row) {
  // Columns are matched by position, and the optional types stand where the table allows null. A
  // null in one of the others would have no place to go.
  auto columns = read_columns<std::string, std::optional<std::string>, std::string, std::optional<std::string>,
                              std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                              std::string, std::string, std::int64_t, std::string, std::string, std::string,
                              std::string>(row);
  if (!columns) return std::unexpected(columns.error());
  auto& [id, curator, record, source_revision, conversation, message, turn, templ, reason, position, state, revision,
         created, updated] = *columns;
  return Json{{"id", id},
              {"curatorId", json_or_null(curator)},
              {"recordId", record},
              {"sourceRevision", json_or_null(source_revision)},
              {"conversationId", json_or_null(conversation)},
              {"messageId", json_or_null(message)},
              {"turnId", json_or_null(turn)},
              {"template", templ},
              {"reason", reason},
              {"position", position},
              {"state", state},
              {"revision", revision},
              {"createdAt", created},
              {"updatedAt", updated}};
}

// Adds `record` and `available` (and `unavailable` when the record is gone).
std::expected<void, ApiError> attach_feed_record(const memory::MemoryStore& store, DbConnection& connection,
                                                 Json& entry) {
  const Json& record_id = entry["recordId"];
  auto record = TRY(memory::select_record(store, connection, record_id.is_string() ? record_id.get<std::string>() : ""));
  // A missing or trashed record is not an error: the entry is kept and marked unavailable, and the
  // caller decides what follows.
  if (!record || !record->is_live()) {
    entry["record"] = nullptr;
    entry["available"] = false;
    entry["unavailable"] = "The record was moved to the trash or deleted.";
    return {};
  }
  const Json summary = TRY(memory::record_summary_json(connection, *record));
  const Json ancestors = TRY(memory::record_path(store, connection, *record));
  Json path = Json::array();
  // Ancestors without a text title are skipped, so the path can be shorter than the real depth.
  for (const auto& ancestor : ancestors) {
    if (ancestor.is_object() && ancestor.contains("title") && ancestor["title"].is_string()) path.push_back(ancestor["title"]);
  }
  const Json& source_revision = entry["sourceRevision"];
  // `changedSince` needs a stored source revision that differs from the record's: "r1" against
  // "r2" gives true, while an entry without a source revision gives false.
  entry["record"] = {{"id", record->id},
                     {"type", record->type},
                     {"title", record->title},
                     {"excerpt", json_member(summary, "excerpt")},
                     {"revision", record->revision},
                     {"updatedAt", record->updated_at},
                     {"props", json_member(summary, "props")},
                     {"tags", json_member(summary, "tags")},
                     {"path", std::move(path)},
                     {"parentId", json_or_null(record->parent_id)},
                     {"changedSince", source_revision.is_string() && source_revision != record->revision}};
  entry["available"] = true;
  return {};
}

Json feed_templates() {
  Json names = Json::array();
  for (auto name : kFeedTemplates) names.push_back(name);
  return names;
}

}  // namespace

std::expected<void, ApiError> create_feed_table(memory::MemoryStore& store) {
  return store.write([](DbConnection& connection) { return memory::from_database(connection.execute_batch(kFeedTable)); });
}

// Active entries come first, then by position, and the newest first where positions are equal. The
// limit of 200 applies before gone records are dropped: if 3 of 200 active rows have lost their
// record, the answer holds 197.
std::expected<Json, ApiError> list_feed(memory::MemoryStore& store, bool include_inactive) {
  // Held to the end, so the rows, their records and the retiring updates all go through the same
  // held connection.
  auto held = store.lock();
  auto& connection = held.connection();
  auto rows = TRY(memory::from_database(query_rows(
      connection,
      std::string(kEntryColumns) +
          "\n          WHERE account_id=? AND (state='active' OR ?) ORDER BY state='active' DESC, position, created_at "
          "DESC LIMIT 200",
      feed_entry_json, store.account_id(), std::int64_t{include_inactive ? 1 : 0})));
  Json entries = Json::array();
  for (auto& entry : rows) {
    // An error on one entry ends the whole listing; it is not skipped.
    TRY(attach_feed_record(store, connection, entry));
    // Only active entries are retired here. A dismissed one whose record is gone stays in a full
    // listing, marked unavailable.
    if (entry["available"] == false && entry["state"] == "active") {
      // The record is gone: the entry leaves the feed for good, without a new revision.
      TRY(memory::from_database(connection.execute("UPDATE feed_entries SET state='retired',updated_at=? WHERE id=?",
                                                    now_timestamp(), entry["id"].get<std::string>())));
      // Left out of this answer even when inactive entries were asked for; the next full listing
      // shows it as retired.
      continue;
    }
    entries.push_back(std::move(entry));
  }
  return Json{{"entries", std::move(entries)}, {"templates", feed_templates()}};
}

// An entry of another account gives the same 404 as one that does not exist. Unlike the listing,
// this changes nothing: an active entry whose record is gone is returned as active but
// unavailable.
std::expected<Json, ApiError> get_feed_entry(const memory::MemoryStore& store, DbConnection& connection,
                                             std::string_view entry_id) {
  auto entry = TRY(memory::from_database(query_optional(connection, std::string(kEntryColumns) + " WHERE id=? AND account_id=?",
                                                        feed_entry_json, std::string(entry_id), store.account_id())));
  if (!entry) return std::unexpected(api_error(404, kGone));
  TRY(attach_feed_record(store, connection, *entry));
  return std::move(*entry);
}

std::expected<Json, ApiError> update_feed_entry_state(const memory::MemoryStore& store, DbConnection& connection,
                                                      std::string_view entry_id, std::string_view state) {
  // Retired is refused as a wish, since only the listing sets it.
  if (state != "active" && state != "dismissed") return std::unexpected(api_error(400, "An entry is active or dismissed."));
  // Read to learn that the entry exists for this account: an update that matches no row would
  // succeed silently, and the update below looks at the id alone.
  auto revision = TRY(memory::from_database(query_optional(
      connection, "SELECT revision FROM feed_entries WHERE id=? AND account_id=?",
      [](const DbRow& row) { return row.text(0); }, std::string(entry_id), store.account_id())));
  if (!revision) return std::unexpected(api_error(404, kGone));
  // A new revision is given on each call, even when the entry already had that state.
  TRY(memory::from_database(connection.execute("UPDATE feed_entries SET state=?,revision=?,updated_at=? WHERE id=?",
                                               std::string(state), new_uuid_string(), now_timestamp(),
                                               std::string(entry_id))));
  // Read back through the same connection, so the answer carries the new state and revision.
  return get_feed_entry(store, connection, entry_id);
}

// The check, the update and the reading back run inside one write call; a caller that already
// holds a connection uses update_feed_entry_state directly.
std::expected<Json, ApiError> set_feed_entry_state(memory::MemoryStore& store, std::string_view entry_id,
                                                   std::string_view state) {
  return store.write(
      [&](DbConnection& connection) { return update_feed_entry_state(store, connection, entry_id, state); });
}

}  // namespace elvast::feed
