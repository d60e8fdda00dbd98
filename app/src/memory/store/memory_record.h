#pragma once
// One row of memory_records as the store holds it, the lookups every record
// operation shares, and the one JSON form of a record. All of these run on a
// connection a public operation already holds under the store lock.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "db/db_row.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// Records nest at most this many levels; walks count one step past it.
inline constexpr int kMaxNesting = 32;

struct MemoryRecord {
  std::int64_t seq = 0;
  std::string id;
  std::string type;
  std::string title;
  std::string body;
  std::string data;   // JSON object text
  std::string props;  // JSON object text
  std::string tags;   // JSON array text
  std::optional<std::string> parent_id;
  std::string position;  // order key among siblings
  std::optional<std::string> blob_id;
  std::string revision;
  std::string created_at;
  std::string updated_at;
  std::string created_by;
  std::string updated_by;
  std::optional<std::string> deleted_at;
  std::optional<std::string> trashed_with;  // the trash root it went with
  std::optional<std::string> forked_from;
  std::optional<std::int64_t> forked_at;

  bool is_live() const { return !deleted_at; }
  bool operator==(const MemoryRecord&) const = default;
};

// Reads a row of any query selecting every column of memory_records, by name.
DbResult<MemoryRecord> read_memory_record_row(const DbRow& row);

// The account's record with that id, or none.
std::expected<std::optional<MemoryRecord>, ApiError> select_record(const MemoryStore& store,
                                                                   DbConnection& connection,
                                                                   std::string_view id);
// The account's record (live or in the trash), or 404 "Record not found in
// your Memory." for a malformed, unknown or foreign id (never queried when malformed).
std::expected<MemoryRecord, ApiError> require_record(const MemoryStore& store, DbConnection& connection,
                                                     std::string_view id);
// The same answer when only whether the record is there matters; its row is not read.
std::expected<void, ApiError> require_record_exists(const MemoryStore& store, DbConnection& connection,
                                                    std::string_view id);
// The record when live; 409 "This record is in the trash. Restore it first."
std::expected<MemoryRecord, ApiError> require_not_trashed(MemoryRecord record);

// The number of ancestors, counting at most 33 (callers refuse more than 32).
std::expected<int, ApiError> record_depth(DbConnection& connection, const MemoryRecord& record);
// Whether a row with the id exists in any account.
std::expected<bool, ApiError> record_id_exists(DbConnection& connection, std::string_view id);
// Whether at least one live record has the id as its parent.
std::expected<bool, ApiError> has_live_children(DbConnection& connection, std::string_view id);
// Whether any row, live or in the trash, has the id as its parent: one probe
// of the parent index, which lets a leaf skip a walk down its subtree.
std::expected<bool, ApiError> has_child_rows(DbConnection& connection, std::string_view id);

// The record's JSON: keys in byte order, stored JSON texts parsed (null when
// damaged), `blob` from its stored file, `forkedFrom` only on a fork.
std::expected<Json, ApiError> record_json(DbConnection& connection, const MemoryRecord& record);
// The same from a row that is no longer needed: its texts are moved, not copied.
std::expected<Json, ApiError> record_json(DbConnection& connection, MemoryRecord&& record);
// The same without `body`, for listings: a body is never copied only to be dropped.
std::expected<Json, ApiError> record_json_without_body(DbConnection& connection, const MemoryRecord& record);
std::expected<Json, ApiError> record_json_without_body(DbConnection& connection, MemoryRecord&& record);

// The depth of `row` below `root` among rows loaded by one read: 0 for a
// direct child, at most 65.
int record_depth_in_rows(const MemoryRecord& root, const std::vector<MemoryRecord>& rows, const MemoryRecord& row);

}  // namespace elvast::memory
