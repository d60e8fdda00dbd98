#pragma once
// The handle of one account's Memory: memory.sqlite with its one connection
// behind the store's lock, the files folder, and the account every query is
// bound to. Every public Memory operation goes through `read` or `write`;
// the routines that take a connection run inside one of them.
#include <chrono>
#include <concepts>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "db/db_error.h"
#include "db/db_lock.h"
#include "db/db_transaction.h"

namespace elvast::memory {

// 500 "Memory on this computer could not complete this (<database text>)."
ApiError api_error_from_database(const DbError& error);
// 503 "Memory on this computer could not reach its files (<system text>)."
ApiError api_error_from_io(const std::error_code& error);

// A database result with its failure turned into the store's 500.
template <class T>
std::expected<T, ApiError> from_database(DbResult<T> result) {
  if (!result) return std::unexpected(api_error_from_database(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

struct MemoryStoreOptions {
  // How long a write waits for another process's write lock.
  std::chrono::milliseconds busy_timeout{5000};
};

// The data of the last record event this store wrote: its text and the
// value it was written from, which reading the text back would give.
struct WrittenEventData {
  std::string text;
  Json value;
};

class MemoryStore {
 public:
  // Exclusive use of the connection for as long as the lock lives.
  using Lock = DbLock;

  MemoryStore(std::filesystem::path files_folder, std::string account_id, DbConnection connection);

  const std::filesystem::path& files_folder() const { return files_folder_; }
  const std::string& account_id() const { return account_id_; }

  // Kept for the write that follows: a record written again (a page saved as
  // it is typed, a record moved) reads its last event back as text only, not
  // parsed anew. Used under the lock, as the connection is; empty `text`
  // when nothing is kept.
  WrittenEventData& written_event_data() const { return written_event_data_; }

  // Waits for the lock as long as it takes (see DbLock).
  Lock lock() { return Lock(mutex_, connection_); }

  // Runs `operation(connection)` under the lock with no explicit transaction;
  // each statement reads the committed state at its own moment.
  template <class Operation>
  auto read(Operation&& operation) -> std::invoke_result_t<Operation&, DbConnection&> {
    Lock held = lock();
    return operation(held.connection());
  }

  // Runs `operation(connection)` under the lock inside one BEGIN IMMEDIATE
  // transaction: committed when it succeeds, rolled back (its error returned
  // unchanged) when it fails. A busy database fails with nothing changed.
  template <class Operation>
  auto write(Operation&& operation) -> std::invoke_result_t<Operation&, DbConnection&> {
    using Result = std::invoke_result_t<Operation&, DbConnection&>;
    Lock held = lock();
    auto transaction = DbTransaction::begin_immediate(held.connection());
    if (!transaction) return Result(std::unexpect, api_error_from_database(transaction.error()));
    Result result = operation(held.connection());
    if (!result) {
      transaction->rollback();
      return result;
    }
    if (auto committed = transaction->commit(); !committed) {
      return Result(std::unexpect, api_error_from_database(committed.error()));
    }
    return result;
  }

 private:
  std::filesystem::path files_folder_;
  std::string account_id_;
  std::mutex mutex_;
  DbConnection connection_;
  mutable WrittenEventData written_event_data_;
};

// Opens (creating what is missing) <memory folder>, its files folder and
// memory.sqlite with the whole schema. Opening an existing store changes no
// row. A folder failure is a 503, a database failure a 500.
std::expected<std::shared_ptr<MemoryStore>, ApiError> open_memory_store(const std::filesystem::path& memory_folder,
                                                                        std::string_view account_id,
                                                                        MemoryStoreOptions options = {});

}  // namespace elvast::memory
