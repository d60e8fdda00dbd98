#include "db/db_transaction.h"

#include <utility>

#include "core/try.h"

#include <sqlite3.h>

namespace elvast {
namespace {

// Through the connection's statement cache: every write of a store begins
// and ends a transaction, and compiling the same word again each time cost a
// write a share of its own statements' work.
DbResult<void> run_word(DbConnection& connection, std::string_view word) {
  auto ran = connection.execute(word);
  if (!ran) return std::unexpected(std::move(ran).error());
  return {};
}

}  // namespace

DbResult<DbTransaction> DbTransaction::begin_immediate(DbConnection& connection) {
  auto begun = run_word(connection, "BEGIN IMMEDIATE");
  if (!begun) return std::unexpected(std::move(begun).error());
  return DbTransaction(connection);
}

DbTransaction::DbTransaction(DbTransaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

DbTransaction::~DbTransaction() { rollback(); }

DbResult<void> DbTransaction::commit() {
  if (connection_ == nullptr) return std::unexpected(DbError{SQLITE_MISUSE, "The transaction has already ended"});
  auto committed = run_word(*connection_, "COMMIT");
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
    ignore_failure(run_word(*connection, "ROLLBACK"),
                   "SQLite may have rolled back by itself; one that fails leaves the next BEGIN to fail");
  }
}

}  // namespace elvast
