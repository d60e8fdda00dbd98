#pragma once
// A write transaction begun with BEGIN IMMEDIATE, so the write lock is taken
// before the first read and two writers never both read and then write. It
// rolls back when dropped uncommitted, including after a failed COMMIT, so no
// partial change of an operation is ever committed.
#include "db/db_connection.h"
#include "db/db_error.h"

namespace elvast {

class DbTransaction {
 public:
  // Waits up to the connection's busy timeout for the write lock.
  static DbResult<DbTransaction> begin_immediate(DbConnection& connection);

  DbTransaction(DbTransaction&& other) noexcept;
  DbTransaction& operator=(DbTransaction&&) = delete;
  DbTransaction(const DbTransaction&) = delete;
  ~DbTransaction();

  DbResult<void> commit();
  // Rolls back now; the outcome of the rollback itself is ignored.
  void rollback();

 private:
  explicit DbTransaction(DbConnection& connection) : connection_(&connection) {}
  DbConnection* connection_;  // null once committed or rolled back
};

}  // namespace elvast
