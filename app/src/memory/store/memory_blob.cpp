/*
 * Keeps the rows that describe stored files and finds, reads and removes the files they name. A
 * row holds a path relative to the store's files folder, and each use joins the two again. Removal
 * takes two steps: release_unreferenced_blob deletes rows inside the caller's transaction and
 * collects paths, and remove_released_files deletes those files once the transaction has
 * committed.
 */
#include "memory/store/memory_blob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/timestamp.h"
#include "core/try.h"
#include "memory/store/memory_record.h"

namespace elvast::memory {
namespace {

constexpr std::string_view kSelectById = "SELECT * FROM memory_blobs WHERE id=?";
// Reads of a stored file are bound to the store's account as well.
constexpr std::string_view kSelectOwnedById = "SELECT * FROM memory_blobs WHERE id=? AND account_id=?";

// Must be called right after the failed call, before another one can overwrite errno.
std::error_code last_errno() { return std::error_code(errno, std::system_category()); }

// The whole file, read through a close-on-exec descriptor.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_errno());
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any bytes came; this is no failure, so it is tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved before the close, which may set errno itself.
      const auto error = last_errno();
      ::close(fd);
      return std::unexpected(error);
    }
    // Zero bytes mean the end of the file. A read shorter than the buffer does not, so the loop
    // goes on until this.
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::unexpected<ApiError> file_unavailable() {
  return std::unexpected(api_error(422, "This file is unavailable. Upload it again."));
}

}  // namespace

// The id "abcdef" gives "ab/abcdef.bin"; an id shorter than two characters becomes the folder name
// whole.
std::string blob_storage_key(std::string_view blob_id) {
  return std::string(blob_id.substr(0, 2)) + "/" + std::string(blob_id) + ".bin";
}

Json blob_json(const MemoryBlob& blob) {
  return Json{{"id", blob.id},         {"bytes", blob.bytes},         {"mime", blob.mime},
              {"sha256", blob.sha256}, {"fileName", blob.file_name}, {"location", "local"},
              {"state", blob.state}};
}

// Columns are read by name, so the `SELECT *` statements do not depend on their order here. The
// first column that cannot be read ends the work with its error, and no half-filled blob is
// returned.
DbResult<MemoryBlob> read_memory_blob_row(const DbRow& row) {
  MemoryBlob blob;
  auto read_text = [&](std::string_view name, std::string& field) -> DbResult<void> {
    auto value = row.text(name);
    if (!value) return std::unexpected(std::move(value).error());
    field = std::move(*value);
    return {};
  };
  // Pairs each column with a pointer to its field in `blob`, so one loop fills all the text
  // fields.
  for (auto [name, field] : {std::pair{"id", &blob.id}, {"storage_key", &blob.storage_key}, {"mime", &blob.mime},
                             {"sha256", &blob.sha256}, {"file_name", &blob.file_name}, {"state", &blob.state}}) {
    if (auto read = read_text(name, *field); !read) return std::unexpected(std::move(read).error());
  }
  auto bytes = row.integer("bytes");
  if (!bytes) return std::unexpected(std::move(bytes).error());
  blob.bytes = *bytes;
  return blob;
}

std::expected<std::optional<MemoryBlob>, ApiError> select_blob(DbConnection& connection, std::string_view blob_id) {
  return from_database(query_memory_blob_row(connection, kSelectById, blob_id));
}

std::expected<Json, ApiError> insert_blob(MemoryStore& store, std::string_view blob_id, std::string_view storage_key,
                                          std::int64_t bytes, std::string_view mime, std::string_view sha256,
                                          std::string_view file_name) {
  return store.write([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    // The values are given without column names, so their order and number must match the columns
    // of memory_blobs; a column added to the table breaks this statement.
    TRY(from_database(connection.execute("INSERT INTO memory_blobs VALUES (?,?,?,'local',?,?,?,?,'ready',?,NULL)", blob_id,
                                   store.account_id(), storage_key, bytes, mime, sha256, file_name, now_timestamp())));
    // Read back within the same transaction, so the answer shows the row as stored.
    auto row = TRY(from_database(query_memory_blob_row(connection, kSelectById, blob_id)));
    return row ? blob_json(*row) : Json(nullptr);
  });
}

std::expected<BlobContent, ApiError> get_blob(MemoryStore& store, std::string_view blob_id) {
  return store.read([&](DbConnection& connection) -> std::expected<BlobContent, ApiError> {
    // A blob of another account gives no row and so the same 404 as an unknown id.
    auto row = TRY(from_database(query_memory_blob_row(connection, kSelectOwnedById, blob_id, store.account_id())));
    if (!row) return std::unexpected(api_error(404, "Uploaded file not found in your Memory."));
    auto bytes = read_whole_file(store.files_folder() / row->storage_key);
    if (!bytes) return std::unexpected(api_error_from_io(bytes.error()));
    // The bytes are moved, not copied, as the file may be large.
    return BlobContent{blob_json(*row), std::move(*bytes)};
  });
}

std::expected<RecordBlob, ApiError> get_record_blob(MemoryStore& store, std::string_view record_id) {
  return store.read([&](DbConnection& connection) -> std::expected<RecordBlob, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    if (!record.blob_id) return std::unexpected(api_error(409, "This record has no file."));
    auto row = TRY(from_database(query_memory_blob_row(connection, kSelectOwnedById, *record.blob_id, store.account_id())));
    // A row that is missing or belongs to another account is answered just like a missing file.
    if (!row) return file_unavailable();
    auto path = store.files_folder() / row->storage_key;
    std::error_code failure;
    // The overload with an error code does not throw; a path that cannot be examined counts as no
    // regular file and gives the same 422.
    if (!std::filesystem::is_regular_file(path, failure)) return file_unavailable();
    // Only the path is handed out, with no open file, so the file can still disappear before the
    // caller opens it.
    return RecordBlob{record.revision, blob_json(*row), std::move(path)};
  });
}

std::expected<void, ApiError> release_unreferenced_blob(const MemoryStore& store, DbConnection& connection,
                                                        const std::vector<std::string>& blob_ids,
                                                        std::vector<std::filesystem::path>& released) {
  // The records must have dropped their blob ids before this runs, as one remaining reference,
  // even from a trashed record, keeps the row. An id listed twice does no harm: the second time
  // its row is gone and it is skipped.
  for (const auto& blob_id : blob_ids) {
    auto row = TRY(from_database(query_memory_blob_row(
        connection,
        "SELECT * FROM memory_blobs WHERE id=? AND NOT EXISTS (SELECT 1 FROM memory_records WHERE "
        "blob_id=memory_blobs.id)",
        blob_id)));
    if (!row) continue;
    TRY(from_database(connection.execute("DELETE FROM memory_blobs WHERE id=?", blob_id)));
    // Noted now because the storage key can no longer be looked up once the row is deleted.
    released.push_back(store.files_folder() / row->storage_key);
  }
  return {};
}

void remove_released_files(const std::vector<std::filesystem::path>& released) {
  for (const auto& path : released) {
    std::error_code ignored;
    // The error code keeps a failure from throwing, so one stubborn file does not stop the removal
    // of the rest.
    std::filesystem::remove(path, ignored);
  }
}

// An unknown id, another account's blob and a blob in another state all give the same empty
// result; an error means that the query itself failed.
DbResult<std::optional<std::string>> find_ready_blob(DbConnection& connection, std::string_view blob_id,
                                                     std::string_view account_id) {
  return query_optional(
      connection, "SELECT id FROM memory_blobs WHERE id=? AND account_id=? AND state='ready'",
      [](const DbRow& row) { return row.text(0); }, blob_id, account_id);
}

}  // namespace elvast::memory
