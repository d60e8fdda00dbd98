#pragma once
// Stored files: a memory_blobs row describes the bytes kept at
// <files folder>/<first two characters of the id>/<id>.bin. Rows are written
// once as `ready` and deleted when no record names them any more.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "db/db_row.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

struct MemoryBlob {
  std::string id;
  std::string storage_key;  // relative to the files folder
  std::string mime;
  std::string sha256;
  std::string file_name;
  std::string state;
  std::int64_t bytes = 0;

  bool operator==(const MemoryBlob&) const = default;
};

// "<first two characters>/<id>.bin".
std::string blob_storage_key(std::string_view blob_id);

// The JSON every answer shows: id, bytes, mime, sha256, fileName, location
// ("local") and state; never the storage key.
Json blob_json(const MemoryBlob& blob);

DbResult<MemoryBlob> read_memory_blob_row(const DbRow& row);

// The blob row `sql` selects: a row, no row, or the database error.
template <class... Args>
DbResult<std::optional<MemoryBlob>> query_memory_blob_row(DbConnection& connection, std::string_view sql,
                                                          const Args&... args);

// The row with that id (any account), or none.
std::expected<std::optional<MemoryBlob>, ApiError> select_blob(DbConnection& connection, std::string_view blob_id);

// Adds the row of an uploaded file (already moved into place) as `ready` in
// its own write transaction; answers its blob JSON.
std::expected<Json, ApiError> insert_blob(MemoryStore& store, std::string_view blob_id, std::string_view storage_key,
                                          std::int64_t bytes, std::string_view mime, std::string_view sha256,
                                          std::string_view file_name);

struct BlobContent {
  Json blob;
  std::string bytes;
};
// The account's stored file and all its bytes: 404 when it has no row, 503
// when the file cannot be read.
std::expected<BlobContent, ApiError> get_blob(MemoryStore& store, std::string_view blob_id);

struct RecordBlob {
  std::string revision;
  Json blob;
  std::filesystem::path path;
};
// The file of a record (live or trashed) for download: 404 unknown record,
// 409 no file, 422 when its row or its file is gone.
std::expected<RecordBlob, ApiError> get_record_blob(MemoryStore& store, std::string_view record_id);

// Deletes the row of each blob no record names any more, inside the caller's
// write transaction, and adds its file to `released`. The files are removed
// only once that transaction has committed (`remove_released_files`): a
// rollback then still finds every file its rows name, and a crash in between
// leaves only an unnamed file behind.
std::expected<void, ApiError> release_unreferenced_blob(const MemoryStore& store, DbConnection& connection,
                                                        const std::vector<std::string>& blob_ids,
                                                        std::vector<std::filesystem::path>& released);

// Removes the files of blobs whose rows a committed transaction deleted; a
// file that cannot be removed is left.
void remove_released_files(const std::vector<std::filesystem::path>& released);

// The id when the account has that blob in state `ready`.
DbResult<std::optional<std::string>> find_ready_blob(DbConnection& connection, std::string_view blob_id,
                                                     std::string_view account_id);

}  // namespace elvast::memory

#include "db/db_query.h"

namespace elvast::memory {

template <class... Args>
DbResult<std::optional<MemoryBlob>> query_memory_blob_row(DbConnection& connection, std::string_view sql,
                                                          const Args&... args) {
  return query_optional(connection, sql, read_memory_blob_row, args...);
}

}  // namespace elvast::memory
