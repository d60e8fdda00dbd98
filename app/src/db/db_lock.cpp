/*
 * Takes the mutex first, so the transaction it then rolls back cannot belong to a holder still at
 * work.
 */
#include "db/db_lock.h"

#include "core/try.h"

namespace elvast {

DbLock::DbLock(std::mutex& mutex, DbConnection& connection) : guard_(mutex), connection_(&connection) {
  if (connection_->in_transaction()) {
    ignore_failure(connection_->execute_batch("ROLLBACK"),
                   "a rollback that fails leaves the transaction open, and the next BEGIN fails with it");
  }
}

}  // namespace elvast
