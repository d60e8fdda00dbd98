#pragma once
// One SQLite connection with the settings every store uses: read-write,
// created when missing, WAL journalling, synchronous=FULL, foreign keys on and
// a busy timeout. SQLite's own connection mutex is off: each store serialises
// the use of its connection with its own lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "db/db_error.h"
#include "db/db_statement.h"

struct sqlite3;

namespace elvast {

struct DbOpenOptions {
  // How long a statement waits for another connection's lock before failing busy.
  std::chrono::milliseconds busy_timeout{5000};
};

class DbConnection {
 public:
  // Opens (creating when missing) the database file and applies the settings.
  static DbResult<DbConnection> open(const std::filesystem::path& file, DbOpenOptions options = {});

  DbConnection(DbConnection&&) noexcept;
  DbConnection& operator=(DbConnection&&) noexcept;
  ~DbConnection();

  // Runs every statement of the text in turn; stops at the first failure.
  DbResult<void> execute_batch(std::string_view sql);
  // A statement of its own, finalized when dropped.
  DbResult<DbStatement> prepare(std::string_view sql);
  // A statement kept by the connection for reuse: dropping it resets it and
  // hands it back, so the next prepare of the same text skips compilation.
  DbResult<DbStatement> prepare_cached(std::string_view sql);
  // Prepares (cached), binds and runs one statement; the number of rows changed.
  template <class... Args>
  DbResult<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto statement = prepare_cached(sql);
    if (!statement) return std::unexpected(std::move(statement).error());
    return statement->execute(args...);
  }

  std::int64_t last_insert_rowid() const;
  // True while a transaction is open on this connection.
  bool in_transaction() const;
  sqlite3* handle() const;

 private:
  explicit DbConnection(std::unique_ptr<DbConnectionState> state);
  // Kept behind a pointer so cached statements can find it after a move.
  std::unique_ptr<DbConnectionState> state_;
};

}  // namespace elvast
