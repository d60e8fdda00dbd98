/*
 * Answers questions about what one account stores, reading and never writing, through the
 * connection that store.read passes in. storage_usage and list_top_folders each shape the rows of
 * their own statements into JSON. count_folder_contents works in two steps within one read:
 * live_subtree_ids walks the tree down to a list of ids, and a second statement counts over that
 * list.
 */
#include "memory/store/storage_summary.h"

#include <fmt/format.h>

#include <tuple>

#include "core/try.h"
#include "db/db_query.h"
#include "memory/schema/record_type.h"
#include "memory/store/store_queries.h"
#include "memory/text/json_value.h"

namespace elvast::memory {

std::expected<Json, ApiError> storage_usage(MemoryStore& store) {
  return store.read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    // In SQL a sum over no rows is NULL, so coalesce turns an account without files into 0 bytes.
    auto files = TRY(from_database(query_optional(
        connection, "SELECT count(*),coalesce(sum(bytes),0) FROM memory_blobs WHERE account_id=? AND state!='released'",
        [](const DbRow& row) { return read_columns<std::int64_t, std::int64_t>(row); }, store.account_id())));
    // An aggregate without GROUP BY gives exactly one row even over an empty table, so the zero
    // pair only covers the optional's empty case.
    const auto [count, file_bytes] = files.value_or(std::tuple<std::int64_t, std::int64_t>{0, 0});
    // length() of a text counts characters, so the cast to BLOB is what makes this a byte count:
    // "é" is one character but two bytes in a UTF-8 database.
    const auto application_bytes = TRY(query_integer(
        connection, "SELECT coalesce(sum(length(CAST(document AS BLOB))),0) FROM memory_app_branches WHERE account_id=?",
        store.account_id()));
    const std::int64_t used = file_bytes + application_bytes;
    // memoryBytes and usedBytes carry the same sum: 1000 file bytes and 200 document bytes give
    // 1200 in both.
    return Json{{"applicationBytes", application_bytes}, {"availableBytes", nullptr}, {"backend", "this-computer"},
                {"blobs", count}, {"memoryBytes", used}, {"quotaBytes", nullptr}, {"usedBytes", used}};
  });
}

std::expected<Json, ApiError> list_top_folders(MemoryStore& store) {
  return store.read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    // SQLite's NOCASE folds only ASCII letters: "apple" sorts before "Banana", but "É" and "é"
    // stay different.
    const auto folders = TRY(query_record_rows(
        connection,
        "SELECT * FROM memory_records WHERE account_id=? AND parent_id IS NULL AND deleted_at IS NULL AND "
        "type='folder' ORDER BY title COLLATE NOCASE",
        store.account_id()));
    Json list = Json::array();
    for (const auto& folder : folders) list.push_back(Json{{"id", folder.id}, {"title", folder.title}});
    return list;
  });
}

// The walk starts at the direct children with depth 0, which keeps the folder itself out. It steps
// down only from live rows, so one trashed record hides its whole branch. UNION ALL drops no
// duplicates, so the bound on d is also what ends the walk should parents form a loop. The whole
// Memory needs its own text because parent_id=NULL matches no row in SQL.
std::expected<std::vector<std::string>, ApiError> live_subtree_ids(const MemoryStore& store,
                                                                   DbConnection& connection,
                                                                   const std::optional<std::string>& folder_id) {
  // ?1 is the folder (NULL for the whole Memory), ?2 the account.
  const std::string_view sql =
      folder_id ? "WITH RECURSIVE sub(id,d) AS (SELECT id,0 FROM memory_records WHERE parent_id=?1 AND deleted_at IS "
                  "NULL AND account_id=?2 UNION ALL SELECT r.id,d+1 FROM memory_records r JOIN sub ON "
                  "r.parent_id=sub.id WHERE d<40 AND r.deleted_at IS NULL) SELECT id FROM sub ORDER BY d"
                : "WITH RECURSIVE sub(id,d) AS (SELECT id,0 FROM memory_records WHERE parent_id IS NULL AND deleted_at "
                  "IS NULL AND account_id=?2 AND ?1 IS NULL UNION ALL SELECT r.id,d+1 FROM memory_records r JOIN sub "
                  "ON r.parent_id=sub.id WHERE d<40 AND r.deleted_at IS NULL) SELECT id FROM sub ORDER BY d";
  return from_database(query_text_column(connection, sql, folder_id, store.account_id()));
}

std::expected<FolderCounts, ApiError> count_folder_contents(MemoryStore& store,
                                                            const std::optional<std::string>& folder_id) {
  return store.read([&](DbConnection& connection) -> std::expected<FolderCounts, ApiError> {
    const auto ids = TRY(live_subtree_ids(store, connection, folder_id));
    // The ids travel as one JSON array in a single parameter, so the statement stays the same for
    // any number of them, and an empty list counts as 0 and 0. Blocks are walked through but
    // filtered out here. count(blob_id) skips NULLs: three records, one of them with a blob, give
    // 3 records and 1 file.
    const std::string sql = fmt::format(
        "SELECT count(*),count(blob_id) FROM memory_records WHERE id IN (SELECT value FROM json_each(?)) AND type "
        "NOT IN ({})",
        block_types_sql_list());
    auto counts = TRY(from_database(query_optional(
        connection, sql, [](const DbRow& row) { return read_columns<std::int64_t, std::int64_t>(row); },
        json_text(Json(ids)))));
    const auto [records, files] = counts.value_or(std::tuple<std::int64_t, std::int64_t>{0, 0});
    return FolderCounts{records, files};
  });
}

}  // namespace elvast::memory
