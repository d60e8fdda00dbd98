/*
 * Turns a folder path into a ready store: folders first, then the database file inside them, then
 * the schema, and last the MemoryStore that takes over the connection. Each step needs the one
 * before it, and a failure returns at once, leaving behind whatever was already created for the
 * next open to reuse.
 */
#include "memory/store/memory_store.h"

#include "core/store_failures.h"
#include "db/db_failure.h"
#include "memory/store/memory_schema.h"

namespace elvast::memory {

ApiError api_error_from_database(const DbError& error) { return database_failure(error); }

ApiError api_error_from_io(const std::error_code& error) { return file_failure(error.message()); }

MemoryStore::MemoryStore(std::filesystem::path files_folder, std::string account_id, DbConnection connection)
    : files_folder_(std::move(files_folder)), account_id_(std::move(account_id)), connection_(std::move(connection)) {}

std::expected<std::shared_ptr<MemoryStore>, ApiError> open_memory_store(const std::filesystem::path& memory_folder,
                                                                        std::string_view account_id,
                                                                        MemoryStoreOptions options) {
  std::error_code failure;
  std::filesystem::create_directories(memory_folder, failure);
  // The error code is tested, not the return value, because create_directories also returns false
  // when the folder already exists, which is the normal case on a second open.
  if (failure) return std::unexpected(api_error_from_io(failure));
  const auto files_folder = memory_folder / "files";
  std::filesystem::create_directories(files_folder, failure);
  if (failure) return std::unexpected(api_error_from_io(failure));

  // The connection applies WAL, synchronous=FULL and foreign keys as it opens.
  auto connection = DbConnection::open(memory_folder / "memory.sqlite", DbOpenOptions{options.busy_timeout});
  if (!connection) return std::unexpected(api_error_from_database(connection.error()));
  if (auto created = create_memory_schema(*connection); !created) return std::unexpected(created.error());
  return std::make_shared<MemoryStore>(files_folder, std::string(account_id), std::move(*connection));
}

}  // namespace elvast::memory
