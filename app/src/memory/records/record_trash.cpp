/*
 * Moves records to the trash, brings them back, lists them and deletes them for good. Two fields
 * carry the state between these operations: deleted_at marks a trashed row, and trashed_with names
 * the root it went along with, staying empty on the root itself. Deleting sets them, restoring
 * follows them to find what belongs together, and listing and purging accept roots alone. Each
 * changing operation does its checks, row changes and events inside one store.write call; purging
 * removes files only after that call has succeeded.
 */
#include "memory/records/record_trash.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "memory/records/record_limits.h"
#include "memory/records/record_update.h"
#include "memory/records/record_write.h"
#include "memory/schema/record_type.h"
#include "memory/search/record_summary.h"
#include "memory/store/memory_blob.h"
#include "memory/store/memory_event.h"
#include "memory/store/memory_record.h"
#include "memory/store/placement.h"
#include "memory/store/record_walks.h"
#include "memory/store/store_queries.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

// The rows of `ids` that still exist, in the order given.
std::expected<std::vector<MemoryRecord>, ApiError> rows_of(const MemoryStore& store, DbConnection& connection,
                                                           const std::vector<std::string>& ids) {
  // Ids without a row are skipped, so the result can be shorter than the list.
  std::vector<MemoryRecord> rows;
  for (const auto& id : ids) {
    if (auto row = TRY(select_record(store, connection, id))) rows.push_back(std::move(*row));
  }
  return rows;
}

// Where a restored root will stand; without a parent_id that is the top level.
struct RestorePlace {
  std::optional<std::string> parent_id;
  std::string position;
  std::optional<MemoryRecord> parent;  // for the page-size check
};

// Picks the place before anything is written. A record at the top, or under a live parent that
// still takes its type, keeps its stored position; in the other cases it gets a new one, because
// the old one was only meaningful among its former siblings.
std::expected<RestorePlace, ApiError> restore_place(const MemoryStore& store, DbConnection& connection,
                                                    const MemoryRecord& record) {
  if (!record.parent_id) return RestorePlace{std::nullopt, record.position, std::nullopt};
  const auto parent = TRY(require_record(store, connection, *record.parent_id));
  if (parent.deleted_at) {
    // The ten record types return to the top level; a block needs its page.
    if (!is_folder_or_item_type(record.type)) return std::unexpected(api_error(409, "Restore the page this block belongs to first."));
    const auto position =
        TRY(place_position(store, connection, Placement{std::nullopt, std::nullopt, std::nullopt, record.id}));
    return RestorePlace{std::nullopt, position, std::nullopt};
  }
  if (child_type_allowed(record.type, parent.type)) return RestorePlace{parent.id, record.position, parent};
  // The parent is live but does not take this type, so the record goes one level up, right after
  // that parent. A parent at the top has no grandparent, and the record then lands at the top too.
  std::optional<MemoryRecord> grandparent;
  if (parent.parent_id) grandparent = TRY(require_record(store, connection, *parent.parent_id));
  const std::optional<std::string> up = grandparent ? std::optional<std::string>(grandparent->id) : std::nullopt;
  const auto position = TRY(place_position(store, connection, Placement{up, parent.id, std::nullopt, record.id}));
  return RestorePlace{up, position, grandparent};
}

}  // namespace

std::expected<Json, ApiError> delete_record(MemoryStore& store, std::string_view record_id,
                                            const std::optional<std::string>& sent_revision, const Actor& actor) {
  return store.write([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_not_trashed(TRY(require_record(store, connection, record_id))));
    TRY(check_sent_revision(sent_revision, record.revision));
    const std::string now = now_timestamp();
    // Rows already in the trash are left out, so something deleted earlier remains a trash root of
    // its own and is not tied to this one.
    auto ids = TRY(subtree_ids(connection, record.id, false, false));
    // The walk lists the record itself first; it is written separately as the root.
    ids.erase(ids.begin());
    const auto descendants = TRY(rows_of(store, connection, ids));

    MemoryRecord root = record;
    root.revision = new_uuid_string();
    root.updated_at = now;
    root.updated_by = actor_label(actor);
    root.deleted_at = now;
    // An empty trashed_with is what makes this row a root for listing, restoring and purging.
    root.trashed_with = std::nullopt;
    TRY(write_record_change(store, connection, root, "record.deleted", actor, record.revision, true,
                            Json{{"inside", descendants.size()}}, &record));
    // Descendants get a new revision and the shared time, but keep their updated_at and
    // updated_by, which still tell of their last real change.
    for (const auto& descendant : descendants) {
      MemoryRecord trashed = descendant;
      trashed.revision = new_uuid_string();
      trashed.deleted_at = now;
      trashed.trashed_with = record.id;
      TRY(write_record_change(store, connection, trashed, "record.deleted", actor, descendant.revision, false,
                              Json{{"with", record.id}}, &descendant));
    }
    // The root is not counted: a page with two live blocks answers inside 2.
    return Json{{"deletedAt", now}, {"id", record.id}, {"inside", descendants.size()}, {"revision", root.revision}};
  });
}

std::expected<Json, ApiError> restore_record(MemoryStore& store, std::string_view record_id, const Actor& actor) {
  return store.write([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    if (!record.deleted_at) return std::unexpected(api_error(409, "This record is not in the trash."));
    // A descendant comes back only through its root, so that what was deleted together returns
    // together.
    if (record.trashed_with) return std::unexpected(api_error(409, "Restore the record this was deleted with."));
    const auto place = TRY(restore_place(store, connection, record));
    // This walk takes in trashed rows, which the one in delete_record leaves out; otherwise
    // nothing below the root would be found.
    auto below = TRY(rows_of(store, connection, TRY(subtree_ids(connection, record.id, false, true))));
    std::reverse(below.begin(), below.end());
    for (const auto& row : below) {
      // Passes over the root, which is written last, and rows that were trashed on their own. If a
      // block was deleted first and its page later, restoring the page leaves that block in the
      // trash.
      if (row.trashed_with != record.id) continue;
      MemoryRecord restored = row;
      restored.revision = new_uuid_string();
      restored.deleted_at = std::nullopt;
      restored.trashed_with = std::nullopt;
      TRY(write_record_change(store, connection, restored, "record.restored", actor, row.revision, false,
                              Json{{"with", record.id}}, &row));
    }
    // trashed_with needs no clearing here, as the check above has already refused a record that
    // has one.
    MemoryRecord root = record;
    root.parent_id = place.parent_id;
    root.position = place.position;
    root.revision = new_uuid_string();
    root.updated_at = now_timestamp();
    root.updated_by = actor_label(actor);
    root.deleted_at = std::nullopt;
    TRY(write_record_change(store, connection, root, "record.restored", actor, record.revision, true, Json::object(),
                            &record));
    // Has to follow the writes: the count covers live rows, and the restored ones are live only
    // from here on. At the top level there is no parent and the check passes.
    TRY(check_page_size(store, connection, place.parent));
    const auto restored = TRY(require_record(store, connection, record.id));
    return record_json(connection, restored);
  });
}

std::expected<Json, ApiError> list_trash(MemoryStore& store) {
  return store.read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto roots = TRY(query_record_rows(
        connection,
        // Two records trashed within one tick of the clock share a time;
        // the later trashing, by its event, still comes first.
        "SELECT * FROM memory_records WHERE account_id=? AND deleted_at IS NOT NULL AND trashed_with IS NULL ORDER BY "
        "deleted_at DESC, (SELECT MAX(seq) FROM memory_events e WHERE e.record_id=memory_records.id AND "
        "e.kind='record.deleted') DESC LIMIT 200",
        store.account_id()));
    Json records = Json::array();
    // One summary that fails makes the whole listing fail; no root is silently dropped.
    for (const auto& root : roots) records.push_back(TRY(record_summary_json(connection, root)));
    return Json{{"records", std::move(records)}};
  });
}

std::expected<Json, ApiError> purge_record(MemoryStore& store, std::string_view record_id, const Actor& actor) {
  // Filled inside the write but declared outside it, because the files are removed after the write
  // has ended.
  std::vector<std::filesystem::path> released;
  auto purged = store.write([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    if (!record.deleted_at || record.trashed_with) {
      return std::unexpected(api_error(409, "Only records in the trash can be deleted for good."));
    }
    // Includes rows below that were trashed on their own earlier. For a page with three blocks,
    // one of them deleted beforehand, delete_record answers inside 2, while this finds 4 ids with
    // the page itself.
    const auto ids = TRY(subtree_ids(connection, record.id, false, true));
    // The ids travel as one JSON array in one parameter, so the statements below keep the same
    // text however many records there are.
    const std::string ids_json = json_text(Json(ids));
    // Read while the rows still exist; once they are deleted, nothing here would tell which blobs
    // they used.
    const auto blob_ids = TRY(from_database(query_text_column(
        connection,
        "SELECT DISTINCT blob_id FROM memory_records WHERE id IN (SELECT value FROM json_each(?)) AND blob_id IS NOT "
        "NULL",
        ids_json)));
    // Search rows are found through the seq of their record, so this must run before the records
    // are deleted.
    TRY(run_statement(connection,
                      "DELETE FROM memory_search WHERE rowid IN (SELECT seq FROM memory_records WHERE id IN (SELECT "
                      "value FROM json_each(?)))",
                      ids_json));
    // The events stay and lose only their data. This comes before the purge event is appended, or
    // that event's record count would be overwritten as well.
    TRY(run_statement(connection,
                      "UPDATE memory_events SET data='{\"purged\":true}' WHERE record_id IN (SELECT value FROM "
                      "json_each(?))",
                      ids_json));
    // Goes backwards through the walk, so the root is deleted last, after what lies below it.
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
      TRY(run_statement(connection, "DELETE FROM memory_records WHERE id=?", *id));
    }
    TRY(run_statement(connection,
                      "DELETE FROM memory_views WHERE account_id=? AND scope IN (SELECT value FROM json_each(?))",
                      store.account_id(), ids_json));
    const Json data = {{"purged", true}, {"records", ids.size()}};
    TRY(append_memory_event(store, connection, record.id, "record.purged", actor, std::nullopt, std::nullopt, data));
    // Runs after the rows are gone, so that the purged records no longer count as users of their
    // blobs; the files to remove are collected in released.
    TRY(release_unreferenced_blob(store, connection, blob_ids, released));
    return Json{{"id", record.id}, {"purged", ids.size()}};
  });
  // If the write failed, the records are still there and need their files.
  if (purged) remove_released_files(released);
  return purged;
}

}  // namespace elvast::memory
