#include "db/db_transaction.h"

#include <utility>

#include "core/try.h"

#include <sqlite3.h>

namespace elvast {

DbResult<DbTransaction> DbTransaction::begin_immediate(DbConnection& connection) {
  auto begun = connection.execute_batch("BEGIN IMMEDIATE");
  if (!begun) return std::unexpected(std::move(begun).error());
  return DbTransaction(connection);
}

DbTransaction::DbTransaction(DbTransaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

DbTransaction::~DbTransaction() { rollback(); }

DbResult<void> DbTransaction::commit() {
  if (connection_ == nullptr) return std::unexpected(DbError{SQLITE_MISUSE, "The transaction has already ended"});
  auto committed = connection_->execute_batch("COMMIT");
  if (!committed) {
    rollback();
    return committed;
  }
  connection_ = nullptr;
  return {};
}

void DbTransaction::rollback() {
  auto* connection = std::exchange(connection_, nullptr);
  // SQLite may already have rolled back by itself (for example after a full disk).
  if (connection != nullptr && connection->in_transaction()) {
    ignore_failure(connection->execute_batch("ROLLBACK"),
                   "SQLite may have rolled back by itself; one that fails leaves the next BEGIN to fail");
  }
}

}  // namespace elvast
