/*
 * Reads memory_records rows, answers what record operations ask about them, and turns a row into
 * JSON. The require functions turn a missing row into an error answer, while a database failure
 * passes through as its own error. The depth and child probes filter by id alone, so an account
 * check has to come from select_record or the require functions. Every JSON form goes through one
 * template that either copies the row's texts or moves them out.
 */
#include "memory/store/memory_record.h"

#include <algorithm>
#include <type_traits>

#include "core/json_member.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "db/db_row_fields.h"
#include "memory/store/memory_blob.h"
#include "memory/store/record_snapshot.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

// One answer for malformed, unknown and foreign ids, so a caller cannot tell another account's
// record from one that does not exist.
std::unexpected<ApiError> record_not_found() { return std::unexpected(api_error(404, "Record not found in your Memory.")); }

}  // namespace

// Columns are found by name, so their order in the query does not matter. The first one that
// cannot be read into its field's type ends the read with an error: text in forked_at fails
// instead of becoming 0.
DbResult<MemoryRecord> read_memory_record_row(const DbRow& row) {
  MemoryRecord r;
  TRY(read_column_into(row, "seq", r.seq));
  TRY(read_column_into(row, "id", r.id));
  TRY(read_column_into(row, "type", r.type));
  TRY(read_column_into(row, "title", r.title));
  TRY(read_column_into(row, "body", r.body));
  TRY(read_column_into(row, "data", r.data));
  TRY(read_column_into(row, "props", r.props));
  TRY(read_column_into(row, "tags", r.tags));
  TRY(read_column_into(row, "parent_id", r.parent_id));
  TRY(read_column_into(row, "position", r.position));
  TRY(read_column_into(row, "blob_id", r.blob_id));
  TRY(read_column_into(row, "revision", r.revision));
  TRY(read_column_into(row, "created_at", r.created_at));
  TRY(read_column_into(row, "updated_at", r.updated_at));
  TRY(read_column_into(row, "created_by", r.created_by));
  TRY(read_column_into(row, "updated_by", r.updated_by));
  TRY(read_column_into(row, "deleted_at", r.deleted_at));
  TRY(read_column_into(row, "trashed_with", r.trashed_with));
  TRY(read_column_into(row, "forked_from", r.forked_from));
  TRY(read_column_into(row, "forked_at", r.forked_at));
  return r;
}

std::expected<std::optional<MemoryRecord>, ApiError> select_record(const MemoryStore& store,
                                                                   DbConnection& connection,
                                                                   std::string_view id) {
  // With the account in the WHERE clause a foreign record looks the same as a missing one. Finding
  // no row is an empty optional, not an error.
  return from_database(query_optional(connection, "SELECT * FROM memory_records WHERE id=? AND account_id=?",
                                read_memory_record_row, id, store.account_id()));
}

std::expected<MemoryRecord, ApiError> require_record(const MemoryStore& store, DbConnection& connection,
                                                     std::string_view id) {
  if (!is_uuid_text(id)) return record_not_found();
  // Taken apart here rather than with TRY, so the row moves once, straight
  // out of the read's result: every write reads a row or two.
  auto found = select_record(store, connection, id);
  // There are two layers to unwrap: the expected fails when the database does, and that error is
  // passed on; the optional is empty when no row matched, and that becomes the 404.
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return record_not_found();
  return std::move(**found);
}

std::expected<void, ApiError> require_record_exists(const MemoryStore& store, DbConnection& connection,
                                                    std::string_view id) {
  if (!is_uuid_text(id)) return record_not_found();
  // The reader ignores the row and answers true, so whether the optional holds something is the
  // whole result.
  auto found = TRY(from_database(query_optional(
      connection, "SELECT 1 FROM memory_records WHERE id=? AND account_id=?",
      [](const DbRow&) { return DbResult<bool>(true); }, id, store.account_id())));
  if (!found) return record_not_found();
  return {};
}

// Taken by value, so a caller can move a record in and get it back without a copy of its texts.
std::expected<MemoryRecord, ApiError> require_not_trashed(MemoryRecord record) {
  if (record.deleted_at) return std::unexpected(api_error(409, "This record is in the trash. Restore it first."));
  return record;
}

std::expected<int, ApiError> record_depth(DbConnection& connection, const MemoryRecord& record) {
  int steps = 0;
  std::optional<std::string> current = record.parent_id;
  // One query per level, going up. The limit ends the walk on a cycle or an overlong chain: a
  // record with 40 ancestors gives 33, which is enough to see that 32 is exceeded.
  while (current && steps < kMaxNesting + 1) {
    auto parent = TRY(from_database(query_optional(
        connection, "SELECT parent_id FROM memory_records WHERE id=?",
        [](const DbRow& row) { return row.optional_text(0); }, *current)));
    // Counted before it is known whether the parent row was found, so a parent id that names no
    // row still adds one step.
    ++steps;
    // Two cases end the walk here: no such row, or a row whose own parent_id is NULL.
    current = parent ? std::move(*parent) : std::nullopt;
  }
  return steps;
}

namespace {
// `sql` must take exactly one parameter, the id. Only whether a row comes back matters; its
// columns are not read.
std::expected<bool, ApiError> any_row(DbConnection& connection, std::string_view sql, std::string_view id) {
  auto found = TRY(from_database(query_optional(
      connection, sql, [](const DbRow&) { return DbResult<bool>(true); }, id)));
  return found.has_value();
}
}  // namespace

std::expected<bool, ApiError> record_id_exists(DbConnection& connection, std::string_view id) {
  return any_row(connection, "SELECT 1 FROM memory_records WHERE id=?", id);
}

// A record whose only child is in the trash answers false here but true from has_child_rows.
std::expected<bool, ApiError> has_live_children(DbConnection& connection, std::string_view id) {
  return any_row(connection, "SELECT 1 FROM memory_records WHERE parent_id=? AND deleted_at IS NULL", id);
}

std::expected<bool, ApiError> has_child_rows(DbConnection& connection, std::string_view id) {
  return any_row(connection, "SELECT 1 FROM memory_records WHERE parent_id=?", id);
}

namespace {
// `Record` is `const MemoryRecord&`, whose texts are copied, or
// `MemoryRecord`, whose texts are moved into the JSON.
template <class Record>
std::expected<Json, ApiError> record_json_with(DbConnection& connection, Record&& record, bool with_body) {
  // decltype(auto) keeps the kind of reference, so nothing is copied or moved until the Json
  // argument is built from it. The choice rests on constness: a non-const lvalue passed straight
  // to this template would have its texts moved out, which the public overloads prevent by taking
  // const& or &&.
  const auto text = [](auto& field) -> decltype(auto) {
    if constexpr (std::is_const_v<std::remove_reference_t<Record>>) {
      return static_cast<const std::string&>(field);
    } else {
      // A field may be passed through `text` only once, because its content is gone afterwards.
      return static_cast<std::string&&>(field);
    }
  };
  Json blob = nullptr;
  // Looked up before any text is moved, so a failed lookup returns with the row still whole. A
  // blob_id that matches no row leaves `blob` null.
  if (record.blob_id) {
    auto row = TRY(select_blob(connection, *record.blob_id));
    if (row) blob = blob_json(*row);
  }
  // Filled in place and in key order, each key placed after the last one: a
  // tree or a page of records builds many of these, and an object built from
  // a list of pairs makes and copies every pair first and searches the
  // object for each key.
  Json::object_t json;
  // emplace_hint does not replace: a key put twice would keep its first value.
  const auto put = [&json](const char* key, Json value) { json.emplace_hint(json.end(), key, std::move(value)); };
  put("blob", std::move(blob));
  // Without the body the key is absent, not empty, so a listing entry differs from a record whose
  // body is "".
  if (with_body) put("body", text(record.body));
  put("createdAt", text(record.created_at));
  put("createdBy", text(record.created_by));
  put("data", parse_json_or_null(record.data));
  put("deletedAt", json_or_null(record.deleted_at));
  // The seq inside is null when the row has no forked_at, so the object has both keys on every
  // fork.
  if (record.forked_from) {
    put("forkedFrom", Json{{"id", *record.forked_from},
                           {"seq", record.forked_at ? Json(*record.forked_at) : Json(nullptr)}});
  }
  put("id", text(record.id));
  put("parentId", json_or_null(record.parent_id));
  put("position", text(record.position));
  put("props", parse_json_or_null(record.props));
  put("revision", text(record.revision));
  put("tags", parse_json_or_null(record.tags));
  put("title", text(record.title));
  put("type", text(record.type));
  put("updatedAt", text(record.updated_at));
  put("updatedBy", text(record.updated_by));
  return Json(std::move(json));
}
}  // namespace

std::expected<Json, ApiError> record_json(DbConnection& connection, const MemoryRecord& record) {
  return record_json_with(connection, record, true);
}

std::expected<Json, ApiError> record_json(DbConnection& connection, MemoryRecord&& record) {
  return record_json_with(connection, std::move(record), true);
}

std::expected<Json, ApiError> record_json_without_body(DbConnection& connection, const MemoryRecord& record) {
  return record_json_with(connection, record, false);
}

std::expected<Json, ApiError> record_json_without_body(DbConnection& connection, MemoryRecord&& record) {
  return record_json_with(connection, std::move(record), false);
}

// Climbs through the loaded rows without a query. In the chain root, a, b, c the row c passes b
// and a and gives 2, while a gives 0 because its parent is the root. Each step searches the rows
// from the start, so the cost grows with rows times depth.
int record_depth_in_rows(const MemoryRecord& root, const std::vector<MemoryRecord>& rows, const MemoryRecord& row) {
  int count = 0;
  std::optional<std::string> current = row.parent_id;
  // The limit ends a cycle: the last pass starts at 64 and leaves 65.
  while (current && *current != root.id && count <= 64) {
    const auto parent = std::find_if(rows.begin(), rows.end(), [&](const MemoryRecord& r) { return r.id == *current; });
    ++count;
    // The unloaded parent has already been counted, so such a row gives at least 1 and is not
    // taken for a direct child.
    if (parent == rows.end()) break;
    current = parent->parent_id;
  }
  return count;
}

}  // namespace elvast::memory
